// The opener's reveal over D-Bus against a stand-in file manager, and the file dialogs driven
// through their GTK choosers.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "shell/core/bridge/service_registry.hpp"
#include "shell/gtk/file_dialogs.hpp"
#include "shell/gtk/opener.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using nlohmann::json;
using tevrasol::testing::spin_until;
namespace fs = std::filesystem;

// gtk_init_check runs once; the static keeps its answer for every later test in the process.
bool gui_ready() {
    static const bool ok = gtk_init_check(nullptr, nullptr) != FALSE;
    return ok;
}

// Serves org.freedesktop.FileManager1 on its own connection and thread, recording ShowItems.
class FakeFileManager {
public:
    // The constructor blocks until serve() has either asked for the name or given up, so owned()
    // is settled as soon as construction returns.
    FakeFileManager() {
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return ready_; });
    }
    // Quitting the loop lets serve() run its cleanup. If the name was never owned, serve() skipped
    // the loop and the thread has already finished or is finishing.
    ~FakeFileManager() {
        if (loop_ != nullptr) g_main_loop_quit(loop_);
        thread_.join();
    }
    bool owned() const { return owned_; }
    // Returns a copy under the lock, because the method handler appends on the server thread.
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    // A private context made thread-default makes this thread dispatch the incoming method calls.
    // A new connection, rather than the shared session bus object, makes the name owner a separate
    // bus peer from the opener, so the reveal really goes out over the bus.
    void serve() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusConnection* conn = address == nullptr ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &error);
        g_free(address);
        // A failed connection only leaves conn null; the error is dropped and owned_ stays false.
        if (error != nullptr) g_error_free(error);
        if (conn != nullptr) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
                "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
                nullptr);
            // The handler unpacks the string array and the startup string, appends each URI to
            // shown_ under the lock, and replies with no value.
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                   GDBusMethodInvocation* invocation, gpointer data) {
                    auto* self = static_cast<FakeFileManager*>(data);
                    GVariantIter* iter = nullptr;
                    const gchar* startup = nullptr;
                    // "&s" borrows the strings from params; emplace_back copies them before params
                    // goes away.
                    g_variant_get(params, "(as&s)", &iter, &startup);
                    const gchar* uri = nullptr;
                    std::lock_guard lock(self->mutex_);
                    while (g_variant_iter_next(iter, "&s", &uri)) self->shown_.emplace_back(uri);
                    g_variant_iter_free(iter);
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                },
                nullptr, nullptr, {}};
            // Registers the interface with this object as user data, which the handler casts back
            // to reach shown_ and the mutex.
            g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            // Asks the bus daemon for the file-manager name, waiting at most 5000 ms.
            GVariant* r = g_dbus_connection_call_sync(
                conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (r != nullptr) {
                guint32 code = 0;
                g_variant_get(r, "(u)", &code);
                // owned_ is set only when the reply code equals 1; any other code or a failed call
                // leaves it false.
                owned_ = code == 1;
                g_variant_unref(r);
            }
        }
        {
            // ready_ is set under the lock, and the wait in the constructor checks it there, so
            // the notify cannot be missed.
            std::lock_guard lock(mutex_);
            ready_ = true;
        }
        cv_.notify_all();
        // The loop runs only while the name is owned; otherwise serve() goes straight to cleanup.
        if (owned_) g_main_loop_run(loop_);
        if (conn != nullptr) {
            g_dbus_connection_close_sync(conn, nullptr, nullptr);
            g_object_unref(conn);
        }
        // The loop, context and connection are released in reverse order of creation, with the
        // context popped before it is unreffed.
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ready_ = false;
    bool owned_ = false;
    std::vector<std::string> shown_;
};

bool has_session_bus() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    g_object_unref(bus);
    return true;
}

// The chooser dialog that a native dialog opened (GTK's own, without a portal).
GtkFileChooser* open_chooser() {
    // Polls up to 200 times, each time scanning the toplevels for a visible file-chooser dialog
    // and otherwise running one non-blocking main-context iteration so the dialog can appear. If
    // several are visible, the last one in the list wins. Returns nullptr when none shows up.
    for (int i = 0; i < 200; ++i) {
        GList* tops = gtk_window_list_toplevels();
        GtkFileChooser* found = nullptr;
        for (GList* l = tops; l != nullptr; l = l->next) {
            if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
                found = GTK_FILE_CHOOSER(l->data);
            }
        }
        g_list_free(tops);
        if (found != nullptr) return found;
        g_main_context_iteration(nullptr, FALSE);
    }
    return nullptr;
}

// Gives an empty string when the chooser has no current folder, so the comparisons below simply
// fail.
std::string current_folder(GtkFileChooser* chooser) {
    gchar* current = gtk_file_chooser_get_current_folder(chooser);
    std::string out = current != nullptr ? current : "";
    g_free(current);
    return out;
}

// value stays empty until the service answers. Dialog answers arrive later from the main loop, so
// the tests poll it.
struct Answer {
    std::optional<shell::Result<json>> value;
};

// A display of its own (an Xvfb with a small screen), the default display while it lives:
// windows made meanwhile open on it.
class SmallScreen {
public:
    // -displayfd 1 makes Xvfb print its display number on its stdout, read here through a pipe. At
    // most 15 bytes are read, cut at the newline, and opened as ":N". Any failed step leaves
    // display_ null, so ok() reports false.
    explicit SmallScreen(const char* size) {
        const char* argv[] = {"Xvfb", "-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp", nullptr};
        gint out = -1;
        if (!g_spawn_async_with_pipes(
                nullptr, const_cast<gchar**>(argv), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                         G_SPAWN_STDERR_TO_DEV_NULL),
                nullptr, nullptr, &pid_, nullptr, &out, nullptr, nullptr)) {
            return;
        }
        char number[16] = {};
        const ssize_t n = read(out, number, sizeof number - 1);
        close(out);
        if (n <= 0) return;
        display_ = gdk_display_open((":" + std::string(number, std::strcspn(number, "\n"))).c_str());
        if (display_ == nullptr) return;
        previous_ = gdk_display_get_default();
        // Made the default display so that windows created while this object lives open on the
        // small screen.
        gdk_display_manager_set_default_display(gdk_display_manager_get(), display_);
    }
    ~SmallScreen() {
        if (display_ != nullptr) {
            // The previous default is restored before the display closes, then the server is
            // stopped and reaped.
            gdk_display_manager_set_default_display(gdk_display_manager_get(), previous_);
            gdk_display_close(display_);
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            g_spawn_close_pid(pid_);
        }
    }
    bool ok() const { return display_ != nullptr; }

private:
    GPid pid_ = 0;
    GdkDisplay* display_ = nullptr;
    GdkDisplay* previous_ = nullptr;
};

// The callback holds a raw pointer to a heap Answer that the caller owns through a unique_ptr. An
// answer may arrive after call returns, once a dialog closes.
Answer* call(const shell::ServiceRegistry& reg, std::string_view op, const json& args) {
    auto* answer = new Answer;
    (*reg.find(op))(args, [answer](shell::Result<json> r) { answer->value = std::move(r); });
    return answer;
}

}  // namespace

TEST(Opener, RevealsThroughTheFileManagerAndReportsErrors) {
    if (!has_session_bus()) GTEST_SKIP() << "no session bus";
    tevrasol::testing::TempDir dir;
    const fs::path file = dir.path() / "a game" / "game.swf";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "FWS";
    shell::gtk::Opener opener;

    // Revealing a missing file fails with an error that contains "No such file".
    auto missing = opener.reveal_path(dir.path() / "nothing.swf");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
    // A missing path, a text that is not a URL and an unknown scheme all fail here, before the
    // fake file manager exists.
    EXPECT_FALSE(opener.open_path(dir.path() / "nothing"));
    EXPECT_FALSE(opener.open_url("no url"));
    auto unknown = opener.open_url("tevrasol-unknown-scheme://x");
    EXPECT_FALSE(unknown);

    // The fake file manager starts only after the failure checks and must own the name before the
    // reveal is tried.
    FakeFileManager manager;
    ASSERT_TRUE(manager.owned());
    ASSERT_TRUE(opener.reveal_path(file));
    // The reveal sends one file URI with the space in "a game" percent-encoded.
    EXPECT_EQ(manager.shown(), std::vector<std::string>{"file://" + dir.path().string() + "/a%20game/game.swf"});

    shell::ServiceRegistry reg;
    shell::gtk::register_opener_service(reg, opener);
    // A number for url is refused with exactly this message.
    std::unique_ptr<Answer> bad(call(reg, "opener.openUrl", json{{"url", 5}}));
    ASSERT_TRUE(bad->value);
    EXPECT_EQ(bad->value->error(), "argument `url` must be a string");
}

TEST(FileDialogs, OpenFilesFolderAndSave) {
    if (!gui_ready()) GTEST_SKIP() << "no display";
    tevrasol::testing::TempDir dir;
    // b.SWF tests letter case against the "swf" filter, and c.txt must be filtered out.
    for (const char* name : {"a.swf", "b.SWF", "c.txt"}) std::ofstream(dir.path() / name) << "x";
    // The parent callback gives no window, so the choosers open without a transient parent.
    shell::gtk::FileDialogs dialogs([] { return static_cast<GtkWindow*>(nullptr); });
    shell::ServiceRegistry reg;
    shell::gtk::register_dialog_service(reg, dialogs);

    // Several files, with the SWF filter.
    std::unique_ptr<Answer> files(call(reg, "dialog.open",
                                       {{"title", "Choose the SWF files to add"},
                                        {"multiple", true},
                                        {"defaultPath", dir.path().string()},
                                        {"filters", {{{"name", "Flash (SWF)"}, {"extensions", {"swf"}}}}}}));
    GtkFileChooser* chooser = open_chooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Choose the SWF files to add");
    ASSERT_NE(gtk_file_chooser_get_filter(chooser), nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(gtk_file_chooser_get_filter(chooser)), "Flash (SWF)");
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
    // The chooser sets its folder asynchronously, so the test polls until it matches.
    ASSERT_TRUE(spin_until([&] { return current_folder(chooser) == dir.path().string(); }));
    // Everything the filter lets through: both SWF files, whatever their letter case.
    spin_until([&] {
        gtk_file_chooser_select_all(chooser);
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        const guint n = g_slist_length(names);
        g_slist_free_full(names, g_free);
        return n == 2;
    });
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(spin_until([&] { return files->value.has_value(); }));
    ASSERT_TRUE(*files->value);
    json expected = {(dir.path() / "a.swf").string(), (dir.path() / "b.SWF").string()};
    json got = **files->value;
    // The selection order is not fixed, so both lists are compared sorted.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);

    // A folder, starting where asked; cancelling answers null.
    std::unique_ptr<Answer> folder(call(reg, "dialog.open", {{"directory", true}, {"defaultPath", dir.path().string()}}));
    chooser = open_chooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_TRUE(spin_until([&] { return current_folder(chooser) == dir.path().string(); }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(spin_until([&] { return folder->value.has_value(); }));
    // Cancelling answers a success holding null, not an error.
    EXPECT_EQ(**folder->value, nullptr);

    // Save with a default file name.
    std::unique_ptr<Answer> save(call(reg, "dialog.save",
                                      {{"title", "Export saves"},
                                       {"defaultPath", (dir.path() / "tevrasol-saves-2026-10-14.json").string()},
                                       {"filters", {{{"name", "JSON"}, {"extensions", {"json"}}}}}}));
    chooser = open_chooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(name, "tevrasol-saves-2026-10-14.json");
    g_free(name);
    // A save path is split into the starting folder and the proposed file name.
    ASSERT_TRUE(spin_until([&] { return current_folder(chooser) == dir.path().string(); }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(spin_until([&] { return save->value.has_value(); }));
    ASSERT_TRUE(*save->value);
    EXPECT_EQ(**save->value, (dir.path() / "tevrasol-saves-2026-10-14.json").string());

    // Refused arguments never open a dialog.
    for (const json& bad : {json{{"multiple", "yes"}}, json{{"filters", {{{"name", "x"}}}}}, json{{"title", 1}},
                            json::array()}) {
        std::unique_ptr<Answer> answer(call(reg, "dialog.open", bad));
        ASSERT_TRUE(answer->value) << bad;
        EXPECT_FALSE(*answer->value) << bad;
    }
}

// Each chooser starts in a real folder (GTK's own default is "Recent" or the working folder)
// and fits a small screen (GTK sizes it by the font, taller than 600 pixels).
TEST(FileDialogs, StartWhereProposedAndFitTheScreen) {
    if (!gui_ready()) GTEST_SKIP() << "no display";
    tevrasol::testing::TempDir dir;
    shell::gtk::FileDialogs dialogs([] { return static_cast<GtkWindow*>(nullptr); });
    shell::ServiceRegistry reg;
    shell::gtk::register_dialog_service(reg, dialogs);
    // The expected start for requests with no usable folder is the Documents folder if it exists,
    // otherwise home.
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    std::error_code ec;
    const std::string proposed =
        documents != nullptr && fs::is_directory(documents, ec) ? documents : g_get_home_dir();
    // The working folder must differ from that start, or GTK falling back to it could not be told
    // apart from the expected result.
    ASSERT_NE(fs::current_path().string(), proposed);
    if (gchar* xvfb = g_find_program_in_path("Xvfb"); xvfb != nullptr) {
        g_free(xvfb);
    } else {
        GTEST_SKIP() << "no Xvfb";
    }
    // A 1024×600 screen at depth 24, lower than the chooser's own preferred height.
    SmallScreen screen("1024x600x24");
    ASSERT_TRUE(screen.ok()) << "no display of its own";

    const std::string saves = "tevrasol-saves-2026-10-14.json";
    struct Case {
        const char* what;
        const char* op;
        json args;
        std::string folder;
        std::string name;
    };
    // A missing folder must start the chooser in dir, the closest existing ancestor. No folder or
    // a bare file name must start it in the proposed folder, and save requests keep the file name.
    const Case cases[] = {
        {"a library folder not made yet",
         "dialog.open",
         {{"directory", true}, {"defaultPath", (dir.path() / "Games" / "Tevrasol").string()}},
         dir.path().string(),
         ""},
        {"an import with no folder",
         "dialog.open",
         {{"filters", {{{"name", "JSON"}, {"extensions", {"json"}}}}}},
         proposed,
         ""},
        {"an export with a bare name", "dialog.save", {{"defaultPath", saves}}, proposed, saves},
        {"an export into a missing folder",
         "dialog.save",
         {{"defaultPath", (dir.path() / "gone" / saves).string()}},
         dir.path().string(),
         saves},
    };
    for (const auto& c : cases) {
        std::unique_ptr<Answer> answer(call(reg, c.op, c.args));
        GtkFileChooser* chooser = open_chooser();
        ASSERT_NE(chooser, nullptr) << c.what;
        EXPECT_TRUE(spin_until([&] { return current_folder(chooser) == c.folder; }))
            << c.what << ": " << current_folder(chooser);
        if (!c.name.empty()) {
            gchar* name = gtk_file_chooser_get_current_name(chooser);
            EXPECT_STREQ(name, c.name.c_str()) << c.what;
            g_free(name);
        }
        GtkWidget* widget = GTK_WIDGET(chooser);
        GdkRectangle area{};
        // The workarea of the monitor holding the chooser is the size the chooser must fit in.
        gdk_monitor_get_workarea(
            gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gtk_widget_get_window(widget)),
            &area);
        int width = 0, height = 0;
        // The window size can change after mapping, so the size is polled until it fits.
        EXPECT_TRUE(spin_until([&] {
            gtk_window_get_size(GTK_WINDOW(chooser), &width, &height);
            return width <= area.width && height <= area.height;
        })) << c.what
            << ": " << width << " x " << height << " on " << area.width << " x " << area.height;
        // Cancelling and waiting for the answer closes this chooser before the next case looks for
        // one.
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        EXPECT_TRUE(spin_until([&] { return answer->value.has_value(); })) << c.what;
    }
}
