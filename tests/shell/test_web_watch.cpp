// The watch over the web view's process: how an end is named, the process's memory read from
// its status, and finding it among the program's children; then a real web view, where a page
// whose script holds its thread gets the native dialog, which goes by itself once the page
// answers again, and a page that never answers is left from the dialog, and how it ended is
// kept once.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "shell/gtk/web_watch.hpp"
#include "tests/support/main_loop.hpp"

namespace {

using tevrasol::testing::spin_until;

// The watch's dialog is found by this title, so it must match the first dialog string passed to
// `watch.start` in `Page::load`.
constexpr const char* kTitle = "Stuck page";

// The cases show which end wins: a memory-limit end is "memory" even when the page was also stuck,
// a termination through the API is "memory" or "unresponsive" depending on which flag is set, and
// a crash is "crash".
TEST(WebWatch, EndReasons) {
    using shell::gtk::end_reason;
    EXPECT_EQ(end_reason(WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT, false, false), "memory");
    EXPECT_EQ(end_reason(WEBKIT_WEB_PROCESS_TERMINATED_BY_API, false, true),
              "memory");  // the watch's own check
    EXPECT_EQ(end_reason(WEBKIT_WEB_PROCESS_TERMINATED_BY_API, true, false), "unresponsive");
    EXPECT_EQ(end_reason(WEBKIT_WEB_PROCESS_CRASHED, false, false), "crash");
    // A stuck page that runs out of memory before the user answers ran out of memory.
    EXPECT_EQ(end_reason(WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT, true, false), "memory");
}

// Only the `RssAnon` line counts, read in kB as written, so "812345 kB" gives 812345. Zero is a
// value, but a missing line, an empty number or another unit gives none.
TEST(WebWatch, AnonymousMemoryFromStatus) {
    using shell::gtk::anon_kib_of_status;
    const std::string status =
        "Name:\tWebKitWebProces\nVmRSS:\t  900000 kB\nRssAnon:\t  812345 kB\nRssFile:\t 1 kB\n";
    EXPECT_EQ(anon_kib_of_status(status), 812345);
    EXPECT_EQ(anon_kib_of_status("RssAnon:\t0 kB"), 0);
    EXPECT_EQ(anon_kib_of_status("VmRSS:\t 900000 kB\n"), std::nullopt);
    EXPECT_EQ(anon_kib_of_status("RssAnon:\t kB\n"), std::nullopt);
    EXPECT_EQ(anon_kib_of_status("RssAnon:\t12 MB\n"), std::nullopt);
}

// A fake proc tree in a temporary folder named after this process's pid. A match needs a numeric
// folder, the exact name between the parentheses, and the given parent pid in the field after the
// state. That is why 200 (parent 99), 201, 202 and "self" are all passed over until 203 appears.
TEST(WebWatch, FindsTheWebProcessAmongTheChildren) {
    namespace fs = std::filesystem;
    const fs::path proc = fs::temp_directory_path() / ("web-watch-proc-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same pid may have left.
    fs::remove_all(proc);
    auto add = [&](const char* pid, const std::string& stat) {
        fs::create_directories(proc / pid);
        std::ofstream(proc / pid / "stat") << stat;
    };
    add("200", "200 (WebKitWebProces) S 99 200 1 0");      // another program's
    add("201", "201 (WebKitNetworkPr) S 100 201 1 0");     // ours, another kind
    add("202", "202 (a) WebKitWebProces) S 100 202 1 0");  // a name with ") " in it
    add("self", "300 (WebKitWebProces) S 100 300 1 0");    // not a process folder
    EXPECT_EQ(shell::gtk::child_process_named(proc, 100, "WebKitWebProces"), std::nullopt);
    add("203", "203 (WebKitWebProces) S 100 203 1 0");
    EXPECT_EQ(shell::gtk::child_process_named(proc, 100, "WebKitWebProces"), 203);
    EXPECT_EQ(shell::gtk::child_process_named(proc / "missing", 100, "WebKitWebProces"), std::nullopt);
    fs::remove_all(proc);
}

// Runs the main loop until `done` holds, for at most about `seconds` seconds.
template <class F>
bool spin_for(int seconds, F done) {
    // `spin_until` gives up after about five seconds, so this runs (seconds + 4) / 5 rounds: 20
    // gives 4 and 15 gives 3.
    for (int i = 0; i < (seconds + 4) / 5; ++i) {
        if (spin_until(done)) return true;
    }
    // One last check, so a condition that became true as the final round ended still counts.
    return done();
}

// Only visible toplevels count, so a dialog that is hidden rather than destroyed counts as gone.
// Only the list is freed, not the windows in it.
GtkWindow* dialog_window() {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* w = all; w != nullptr; w = w->next) {
        auto* window = GTK_WINDOW(w->data);
        if (gtk_widget_get_visible(GTK_WIDGET(window)) &&
            g_strcmp0(gtk_window_get_title(window), kTitle) == 0) {
            found = window;
        }
    }
    g_list_free(all);
    return found;
}

// Depth-first through containers; stops at the first button whose label matches exactly.
GtkWidget* button_labelled(GtkWidget* root, const char* label) {
    if (GTK_IS_BUTTON(root) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(root)), label) == 0) return root;
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    GtkWidget* found = nullptr;
    for (GList* c = children; c != nullptr && found == nullptr; c = c->next) {
        found = button_labelled(GTK_WIDGET(c->data), label);
    }
    g_list_free(children);
    return found;
}

struct Page {
    // Members are initialised in declaration order, so the window and view exist before `watch` is
    // built on the view.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    shell::gtk::WebWatch watch{view};
    bool ended = false;

    Page() {
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
        g_signal_connect(
            view, "web-process-terminated",
            G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                auto* self = static_cast<Page*>(data);
                // The end is handed to the watch before `ended` is set, so a test that waits on
                // `ended` can then call `take_end`.
                self->watch.process_ended(reason);
                self->ended = true;
            }),
            this);
    }
    ~Page() {
        // The watch stops first, and the handlers bound to `this` are cut before the window, and
        // the view inside it, is destroyed.
        watch.stop();
        g_signal_handlers_disconnect_by_data(view, this);
        gtk_widget_destroy(window);
    }

    void load(const std::string& script) {
        // `loaded` lives on this stack frame, so the handler is disconnected before returning.
        bool loaded = false;
        const gulong id = g_signal_connect(
            view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
            }),
            &loaded);
        webkit_web_view_load_html(view, ("<!doctype html><script>" + script + "</script>").c_str(),
                                  "about:blank");
        spin_for(20, [&] { return loaded; });
        g_signal_handler_disconnect(view, id);
        // The watch starts only once the page has loaded, with the label later given back in the
        // end, then the title, message and two button labels.
        watch.start("Stuck Game", {kTitle, "Stuck Game has stopped responding.", "Wait", "Leave"});
    }
};

TEST(WebWatch, DialogWhileThePageIsStuckGoesOnceItAnswersAgain) {
    gtk_init(nullptr, nullptr);
    Page page;
    // Blocks the page's thread for seven seconds. The dialog must come and then go by itself, with
    // no end recorded.
    page.load("setTimeout(() => { const end = Date.now() + 7000; while (Date.now() < end) {} }, 300);");
    ASSERT_TRUE(spin_for(15, [] { return dialog_window() != nullptr; }));
    ASSERT_TRUE(spin_for(15, [] { return dialog_window() == nullptr; }));
    EXPECT_FALSE(page.ended);
    EXPECT_EQ(page.watch.take_end(), std::nullopt);
}

TEST(WebWatch, LeavingFromTheDialogEndsTheWebProcessAndIsKeptOnce) {
    gtk_init(nullptr, nullptr);
    Page page;
    // Never answers. Pressing "Leave" ends the web process, and a second `take_end` gives nothing,
    // so an end is handed out once.
    page.load("setTimeout(() => { for (;;) {} }, 300);");
    ASSERT_TRUE(spin_for(15, [] { return dialog_window() != nullptr; }));
    GtkWidget* leave = button_labelled(GTK_WIDGET(dialog_window()), "Leave");
    ASSERT_NE(leave, nullptr);
    gtk_button_clicked(GTK_BUTTON(leave));
    ASSERT_TRUE(spin_for(10, [&] { return page.ended; }));
    EXPECT_EQ(dialog_window(), nullptr);
    auto end = page.watch.take_end();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->reason, "unresponsive");
    EXPECT_EQ(end->label, "Stuck Game");
    EXPECT_EQ(page.watch.take_end(), std::nullopt);
}

}  // namespace
