// The tray icon over a private D-Bus session: the exported menu read back through
// com.canonical.dbusmenu, menu events and the secondary activation sent like a tray host does,
// and the icon's view of the tray host as a watcher comes, registers a host and goes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/tray_icon.hpp"
#include "tests/support/main_loop.hpp"

namespace {

using shell::gtk::GObjectPtr;

struct ExportedItem {
    int id = 0;
    std::string label;
    bool enabled = true;
    bool visible = true;
    bool separator = false;
};

// A dbusmenu label as a host shows it: "_" marks a mnemonic, "__" is one underscore.
std::string shown_label(std::string_view label) {
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '_') {
            if (i + 1 < label.size() && label[i + 1] == '_') {
                out += '_';
                ++i;
            }
            continue;
        }
        out += label[i];
    }
    return out;
}

// A second connection to the session bus, as a tray host would have.
class Host {
public:
    Host() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address != nullptr) {
            conn_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
                address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error));
            g_free(address);
        }
        if (error != nullptr) g_error_free(error);
        GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (shared != nullptr) {
            app_name_ = g_dbus_connection_get_unique_name(shared);
            g_object_unref(shared);
        }
    }
    bool ok() const { return conn_ && !app_name_.empty(); }

    // Calls a method of the program's connection and spins the main loop until the answer.
    GVariant* call(const std::string& path, const char* iface, const char* method, GVariant* args) {
        struct Wait {
            GVariant* result = nullptr;
            bool done = false;
        } wait;
        g_dbus_connection_call(
            conn_.get(), app_name_.c_str(), path.c_str(), iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                auto* w = static_cast<Wait*>(data);
                w->result = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
                w->done = true;
            },
            &wait);
        while (!wait.done) g_main_context_iteration(nullptr, TRUE);
        return wait.result;
    }

    std::vector<ExportedItem> layout(const std::string& menu_path) {
        const char* no_props[] = {nullptr};
        GVariant* reply = call(menu_path, "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii^as)", 0, -1, no_props));
        std::vector<ExportedItem> items;
        if (reply == nullptr) return items;
        guint revision = 0;
        GVariant* root = nullptr;
        g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            ExportedItem item;
            GVariant* props = nullptr;
            g_variant_get_child(child, 0, "i", &item.id);
            props = g_variant_get_child_value(child, 1);
            GVariantDict dict;
            g_variant_dict_init(&dict, props);
            const gchar* text = nullptr;
            if (g_variant_dict_lookup(&dict, "label", "&s", &text)) item.label = shown_label(text);
            gboolean flag = TRUE;
            if (g_variant_dict_lookup(&dict, "enabled", "b", &flag)) item.enabled = flag;
            if (g_variant_dict_lookup(&dict, "visible", "b", &flag)) item.visible = flag;
            if (g_variant_dict_lookup(&dict, "type", "&s", &text)) item.separator = std::string(text) == "separator";
            g_variant_dict_clear(&dict);
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
            if (item.visible) items.push_back(item);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(reply);
        return items;
    }

    // The layout once it shows `count` items (or as it is after about five seconds): the
    // menu's server publishes a change from the main loop, which on a loaded machine takes a
    // moment.
    std::vector<ExportedItem> layout_of(const std::string& menu_path, std::size_t count) {
        std::vector<ExportedItem> items;
        tevrasol::testing::spin_until([&] {
            items = layout(menu_path);
            return items.size() == count;
        });
        return items;
    }

    void call_event(const std::string& menu_path, int item, const char* event) {
        GVariant* r = call(menu_path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", item, event, g_variant_new_int32(0), 0u));
        if (r != nullptr) g_variant_unref(r);
        for (int i = 0; i < 20 && g_main_context_iteration(nullptr, FALSE); ++i) {
        }
    }

    void click(const std::string& menu_path, int item) { call_event(menu_path, item, "clicked"); }

    GVariant* item_property(const std::string& object_path, const char* name) {
        GVariant* r = call(object_path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (r == nullptr) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(r, "(v)", &value);
        g_variant_unref(r);
        return value;
    }

private:
    GObjectPtr<GDBusConnection> conn_;
    std::string app_name_;
};

std::vector<std::string> describe(const std::vector<ExportedItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.separator ? "-" : i.label + (i.enabled ? "" : "|disabled"));
    return out;
}

// tools/tray_watcher in a process of its own: it owns the watcher's name until it ends.
class Watcher {
public:
    explicit Watcher(bool host) {
        std::vector<const char*> argv{TEVRASOL_TRAY_WATCHER_PATH};
        if (!host) argv.push_back("--no-host");
        argv.push_back(nullptr);
        gint out = -1;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                                      G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, nullptr, &out,
                                      nullptr, nullptr)) {
            return;
        }
        char line[16] = {};
        const ssize_t n = read(out, line, sizeof line - 1);  // "ready" once it owns the name
        close(out);
        ready_ = n > 0 && std::string_view(line).starts_with("ready");
    }
    ~Watcher() { stop(); }
    bool ready() const { return ready_; }
    void toggle_host() const { kill(pid_, SIGUSR1); }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        g_spawn_close_pid(pid_);
        pid_ = 0;
    }

private:
    GPid pid_ = 0;
    bool ready_ = false;
};

// The main loop run for a moment: what has not changed by then is taken as staying.
void settle() {
    for (int i = 0; i < 30; ++i) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10000);
    }
}

struct TrayIconTest : ::testing::Test {
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus == nullptr) GTEST_SKIP() << "no session bus";
        g_object_unref(bus);
    }
};

}  // namespace

TEST_F(TrayIconTest, ExportsMenuAndReportsItemsAndActivation) {
    std::vector<std::string> chosen;
    int icon_clicks = 0;
    int middle_clicks = 0;
    int openings = 0;
    shell::TrayConfig config;
    config.id = "main";
    config.tooltip = "Tevrasol";
    config.menu = {{shell::MenuItem::Kind::Item, "recent-header", "Recently played", false},
                   {shell::MenuItem::Kind::Item, "recent:a_b", "Game_1", true},
                   shell::MenuItem::separator(),
                   {shell::MenuItem::Kind::Item, "show", "Show Tevrasol", true},
                   {shell::MenuItem::Kind::Item, "quit", "Quit", true}};
    config.on_menu = [&](std::string_view id) { chosen.emplace_back(id); };
    config.on_icon = [&](const shell::TrayIconEvent& e) {
        if (e.kind != shell::TrayIconEvent::Kind::Click || e.state != shell::TrayIconEvent::State::Up) return;
        if (e.button == shell::TrayIconEvent::Button::Left) ++icon_clicks;
        if (e.button == shell::TrayIconEvent::Button::Middle) ++middle_clicks;
    };
    config.on_menu_opened = [&] { ++openings; };
    shell::Image image{2, 2, std::vector<std::uint8_t>(16, 200)};
    auto icon = shell::gtk::TrayIcon::create(config, image);
    ASSERT_TRUE(icon) << icon.error();
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);

    Host host;
    ASSERT_TRUE(host.ok());
    const std::string menu_path = (*icon)->menu_path();
    auto items = host.layout_of(menu_path, 5);
    EXPECT_EQ(describe(items),
              (std::vector<std::string>{"Recently played|disabled", "Game_1", "-", "Show Tevrasol", "Quit"}));

    // A host opening the menu is reported, in each of the ways hosts announce it; a submenu's
    // or an item's events and reading the layout are not. The menu's server still answers.
    const int after_layout = openings;
    GVariant* opened = host.call(menu_path, "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0));
    EXPECT_NE(opened, nullptr);
    if (opened != nullptr) g_variant_unref(opened);
    host.call_event(menu_path, 0, "opened");
    GVariantBuilder group;
    g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
    g_variant_builder_add(&group, "(isvu)", 0, "opened", g_variant_new_int32(0), 0u);
    opened = host.call(menu_path, "com.canonical.dbusmenu", "EventGroup", g_variant_new("(a(isvu))", &group));
    if (opened != nullptr) g_variant_unref(opened);
    ASSERT_EQ(items.size(), 5u);
    host.call_event(menu_path, items[3].id, "opened");
    host.call_event(menu_path, 0, "closed");
    tevrasol::testing::spin_until([&] { return openings >= after_layout + 3; });
    EXPECT_EQ(after_layout, 0);
    EXPECT_EQ(openings, 3);

    // The item ids come back through the menu callback.
    host.click(menu_path, items[1].id);
    host.click(menu_path, items[4].id);
    EXPECT_EQ(chosen, (std::vector<std::string>{"recent:a_b", "quit"}));

    // The status item: id, title in place of the tooltip.
    const std::string item_path = "/org/ayatana/NotificationItem/main";
    if (GVariant* id = host.item_property(item_path, "Id")) {
        EXPECT_STREQ(g_variant_get_string(id, nullptr), "main");
        g_variant_unref(id);
    } else {
        ADD_FAILURE() << "no StatusNotifierItem at " << item_path;
    }
    if (GVariant* title = host.item_property(item_path, "Title")) {
        EXPECT_STREQ(g_variant_get_string(title, nullptr), "Tevrasol");
        g_variant_unref(title);
    }

    // The host's primary activation reaches the icon callback as a left click and is answered;
    // the secondary one is a middle click.
    GVariant* r = host.call(item_path, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10));
    EXPECT_NE(r, nullptr);
    if (r != nullptr) g_variant_unref(r);
    r = host.call(item_path, "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 0, 0));
    if (r != nullptr) g_variant_unref(r);
    for (int i = 0; i < 20 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    EXPECT_EQ(icon_clicks, 1);
    EXPECT_EQ(middle_clicks, 1);

    // A new menu replaces the old one.
    ASSERT_TRUE((*icon)->set_menu({{shell::MenuItem::Kind::Item, "show", "Göster", true},
                                   {shell::MenuItem::Kind::Item, "quit", "", true}}));
    items = host.layout_of(menu_path, 2);
    EXPECT_EQ(describe(items), (std::vector<std::string>{"Göster", ""}));
    ASSERT_EQ(items.size(), 2u);
    host.click(menu_path, items[0].id);
    EXPECT_EQ(chosen.back(), "show");
}

TEST_F(TrayIconTest, FollowsTheTrayHostAsItComesAndGoes) {
    using tevrasol::testing::spin_until;
    shell::TrayConfig config;
    config.id = "main";
    config.tooltip = "Tevrasol";
    config.menu = {{shell::MenuItem::Kind::Item, "quit", "Quit", true}};
    auto icon = shell::gtk::TrayIcon::create(config, std::nullopt);
    ASSERT_TRUE(icon) << icon.error();
    const auto present = [&] { return (*icon)->host_present(); };

    // No watcher on the bus: nothing shows the icon.
    settle();
    EXPECT_FALSE(present());
    {
        // A watcher without a host (a desktop whose panel has no tray), then a host that comes
        // and goes.
        Watcher watcher(false);
        ASSERT_TRUE(watcher.ready());
        settle();
        EXPECT_FALSE(present());
        watcher.toggle_host();
        EXPECT_TRUE(spin_until(present));
        watcher.toggle_host();
        EXPECT_TRUE(spin_until([&] { return !present(); }));
        watcher.toggle_host();
        EXPECT_TRUE(spin_until(present));
    }
    // The watcher ends with its host registered.
    EXPECT_TRUE(spin_until([&] { return !present(); }));

    // A watcher with a host that starts later, and one that is there before the icon.
    Watcher later(true);
    ASSERT_TRUE(later.ready());
    EXPECT_TRUE(spin_until(present));
    config.id = "second";
    auto second = shell::gtk::TrayIcon::create(config, std::nullopt);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(spin_until([&] { return (*second)->host_present(); }));
}
