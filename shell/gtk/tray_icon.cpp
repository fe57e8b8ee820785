/*
 * Builds the tray icon on libayatana-appindicator and watches the session bus around it. create
 * connects to the session bus and, when an image is given, writes it as a PNG into a temporary
 * folder that serves as the icon theme path. It then makes the indicator, installs a message
 * filter on the connection, starts watching the StatusNotifierWatcher, and sets the menu. The
 * filter runs on GDBus's worker thread and only posts idle callbacks. These reach the page's
 * callbacks through weak pointers to std::function objects that Impl owns and empties when it is
 * destroyed. Whether a host is present is read from the watcher's property and read again on each
 * of its signals and on changes to its name.
 */
#include "shell/gtk/tray_icon.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>

#include "shell/core/base/logging.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace shell::gtk {

namespace {

// Key under which each menu item widget keeps a heap copy of its item id, deleted together with
// the widget.
constexpr const char* kItemIdKey = "tevrasol-tray-item-id";
// Both the PNG's base name and the icon name the indicator looks up in `icon_dir`.
constexpr const char* kIconName = "tray-icon";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The id as the indicator writes it into its object paths.
std::string clean_id(const std::string& id) {
    // Every byte that is not a letter or a digit becomes '_': for example, "my-app.tray" becomes
    // "my_app_tray".
    std::string out = id;
    for (char& c : out) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return out;
}

// Owned by the connection filter and deleted by its destroy notify. The weak pointers let queued
// callbacks do nothing once Impl has released the functions.
struct FilterData {
    std::string item_path;
    std::string menu_path;
    std::weak_ptr<std::function<void(TrayIconEvent)>> on_icon;
    std::weak_ptr<std::function<void()>> on_menu_opened;
};

// One click queued for the main thread; allocated for each call and freed when the idle source is
// removed.
struct PendingClick {
    std::weak_ptr<std::function<void(TrayIconEvent)>> on_icon;
    TrayIconEvent event;
};

// Whether a dbusmenu call announces that the host opens the menu: "AboutToShow" or the
// "opened" event of the root item (id 0), alone or in an event group.
bool opens_menu(std::string_view member, GVariant* body) {
    if (body == nullptr) return false;
    if (member == "AboutToShow") {
        // The type is checked first because g_variant_get with a format that does not match the
        // value is an error.
        if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(i)"))) return false;
        gint32 id = -1;
        g_variant_get(body, "(i)", &id);
        return id == 0;
    }
    if (member == "Event") {
        if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(isvu)"))) return false;
        gint32 id = -1;
        const gchar* name = nullptr;
        // "&s" borrows the name from `body` without copying it; the null pointers skip the variant
        // and the timestamp.
        g_variant_get(body, "(i&svu)", &id, &name, nullptr, nullptr);
        return id == 0 && std::string_view(name) == "opened";
    }
    if (member == "EventGroup") {
        if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(a(isvu))"))) return false;
        GVariantIter* events = nullptr;
        g_variant_get(body, "(a(isvu))", &events);
        gint32 id = -1;
        const gchar* name = nullptr;
        bool opened = false;
        // Stops at the first "opened" event of item 0; any other event in the group leaves
        // `opened` false.
        while (!opened && g_variant_iter_next(events, "(i&svu)", &id, &name, nullptr, nullptr)) {
            opened = id == 0 && std::string_view(name) == "opened";
        }
        g_variant_iter_free(events);
        return opened;
    }
    return false;
}

// Runs on the D-Bus worker thread: hands the menu's opening to the main thread and lets the
// call through to the menu's server.
GDBusMessage* menu_call_filter(const FilterData& filter, GDBusMessage* message) {
    const char* iface = g_dbus_message_get_interface(message);
    if (iface == nullptr || std::string_view(iface) != "com.canonical.dbusmenu" ||
        !opens_menu(g_dbus_message_get_member(message), g_dbus_message_get_body(message))) {
        // Returning the message unchanged lets GDBus deliver it, so the indicator's menu server
        // still answers the call.
        return message;
    }
    // Only a notice is queued here, because this runs off the main thread. The weak pointer is
    // locked on the main thread, and an expired or empty function is skipped.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* weak = static_cast<std::weak_ptr<std::function<void()>>*>(p);
            if (auto fn = weak->lock(); fn && *fn) (*fn)();
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<std::function<void()>>(filter.on_menu_opened),
        [](gpointer p) { delete static_cast<std::weak_ptr<std::function<void()>>*>(p); });
    return message;
}

// Runs on the D-Bus worker thread: hands icon clicks to the main thread.
GDBusMessage* icon_call_filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data) {
    // Replies, signals and outgoing messages pass through untouched.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    const auto* filter = static_cast<const FilterData*>(data);
    const char* path = g_dbus_message_get_path(message);
    const char* iface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    // The menu path is checked first because its calls go to the menu filter whatever their
    // interface.
    if (path != nullptr && member != nullptr && filter->menu_path == path) {
        return menu_call_filter(*filter, message);
    }
    // A call with no interface is still taken as a StatusNotifierItem call when the path is the
    // item's own.
    if (path == nullptr || member == nullptr || filter->item_path != path ||
        (iface != nullptr && std::string_view(iface) != "org.kde.StatusNotifierItem")) {
        return message;
    }
    const std::string_view name(member);
    // Starts as a left-button release; "SecondaryActivate" turns it into a middle click, and any
    // other member, such as "Scroll" or "ContextMenu", passes through.
    TrayIconEvent event{TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, TrayIconEvent::State::Up};
    if (name == "SecondaryActivate") {
        event.button = TrayIconEvent::Button::Middle;
    } else if (name != "Activate") {
        return message;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* click = static_cast<PendingClick*>(p);
            if (auto fn = click->on_icon.lock(); fn && *fn) (*fn)(click->event);
            return G_SOURCE_REMOVE;
        },
        new PendingClick{filter->on_icon, event}, [](gpointer p) { delete static_cast<PendingClick*>(p); });
    if (name == "SecondaryActivate") return message;  // the indicator answers it
    // "Activate" is answered here with an empty reply. Returning null then drops the call, so the
    // indicator never sees it; since the filter owns the message, it must release it before doing
    // so.
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
    g_object_unref(message);
    return nullptr;
}

}  // namespace

struct TrayIcon::Impl {
    TrayConfig config;
    GObjectPtr<AppIndicator> indicator;
    std::string icon_dir;  // a private folder holding the icon image, removed at the end
    // Clicks on the icon: the indicator implements no primary activation, so the program
    // answers the host's "Activate" itself (a filter on the session connection sees the call
    // before the indicator would refuse it) and reports "SecondaryActivate" as a middle click.
    std::shared_ptr<std::function<void(TrayIconEvent)>> on_icon;
    // Shared in the same way as `on_icon`, so posted menu notices hold only weak pointers to it.
    std::shared_ptr<std::function<void()>> on_menu_opened;
    GObjectPtr<GDBusConnection> bus;
    guint filter_id = 0;

    // The tray host: the watcher's name on the bus and its IsStatusNotifierHostRegistered.
    guint watch_id = 0;
    guint watcher_signals = 0;
    // Cancelled in the destructor so a watcher read still in flight never calls back into a freed
    // Impl.
    GObjectPtr<GCancellable> host_reads;
    bool host = false;

    // Pending reads are cancelled and the bus subscriptions and the filter are removed while `bus`
    // is still alive, since members are destroyed only after this body. The indicator is released
    // before the folder holding its image is removed.
    ~Impl() {
        if (host_reads) g_cancellable_cancel(host_reads.get());
        if (watch_id != 0) g_bus_unwatch_name(watch_id);
        if (watcher_signals != 0) g_dbus_connection_signal_unsubscribe(bus.get(), watcher_signals);
        if (filter_id != 0) g_dbus_connection_remove_filter(bus.get(), filter_id);
        if (on_icon) *on_icon = nullptr;
        if (on_menu_opened) *on_menu_opened = nullptr;
        indicator = {};
        if (!icon_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(icon_dir, ec);
        }
    }

    static void on_item(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Only labelled items carry an id and connect this handler; separators never reach it.
        const auto* id = static_cast<const std::string*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
        if (id != nullptr && self->config.on_menu) self->config.on_menu(*id);
    }

    void set_host(bool present) {
        // Logs only when presence changes, not on every read.
        if (present == host) return;
        host = present;
        logging::logger("shell::tray")
            ->info(present ? "a tray host shows the icon" : "no tray host: the icon is not on screen");
    }

    // Asks the watcher whether a host is registered; a failed call (no watcher) means none.
    void read_host() {
        // NO_AUTO_START keeps the call from starting a watcher just to ask; -1 uses the default
        // timeout.
        g_dbus_connection_call(
            bus.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, host_reads.get(),
            [](GObject* source, GAsyncResult* res, gpointer data) {
                ErrorPtr error;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, error.out());
                // A cancelled read means Impl is being destroyed, so `data` must not be touched.
                if (reply == nullptr && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
                    return;
                bool present = false;
                if (reply != nullptr) {
                    GVariant* value = nullptr;
                    g_variant_get(reply, "(v)", &value);
                    // A value that is not a boolean counts as no host.
                    present =
                        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
                    g_variant_unref(value);
                    g_variant_unref(reply);
                }
                // Any failure other than cancellation, such as no watcher on the bus, records that
                // there is no host.
                static_cast<Impl*>(data)->set_host(present);
            },
            this);
    }

    void watch_host() {
        // Made before any read can start, because every read_host call passes it as its
        // cancellable.
        host_reads = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
        // Any signal of the watcher (a host registered or gone, a property changed) asks again.
        watcher_signals = g_dbus_connection_signal_subscribe(
            bus.get(), kWatcherName, nullptr, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) { static_cast<Impl*>(data)->read_host(); },
            this, nullptr);
        // GDBus calls the appeared or the vanished handler once when the watch starts, so the
        // first host read needs no call of its own.
        watch_id = g_bus_watch_name_on_connection(
            bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
                static_cast<Impl*>(data)->read_host();
            },
            [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->set_host(false); },
            this, nullptr);
    }

    GtkWidget* build(const Menu& menu) {
        // A new GTK menu is built on each call; widgets with labels carry their id and send
        // "activate" to on_item with this Impl.
        GtkWidget* gtk_menu = gtk_menu_new();
        for (const auto& item : menu) {
            GtkWidget* widget = nullptr;
            if (item.kind == MenuItem::Kind::Separator) {
                widget = gtk_separator_menu_item_new();
            } else {
                widget = gtk_menu_item_new_with_label(item.label.c_str());
                gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
                g_object_set_data_full(G_OBJECT(widget), kItemIdKey, new std::string(item.id),
                                       [](gpointer p) { delete static_cast<std::string*>(p); });
                g_signal_connect(widget, "activate", G_CALLBACK(on_item), this);
            }
            gtk_widget_show(widget);
            gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
        }
        return gtk_menu;
    }
};

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIcon::~TrayIcon() = default;

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayConfig config, const std::optional<Image>& image) {
    ErrorPtr error;
    GObjectPtr<GDBusConnection> bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) return unexpected(std::string("cannot reach the D-Bus session bus: ") + error.message());
    // An id is required because the indicator's object paths, and so the filter's paths, are built
    // from it.
    if (config.id.empty()) return unexpected(std::string("a tray icon needs an id"));

    auto impl = std::make_unique<Impl>();
    impl->config = std::move(config);
    std::string icon_name;
    // The image is used only when its sizes are positive and its bytes match width × height × 4; a
    // 16×16 image needs 1024 bytes. Otherwise the icon name stays empty.
    if (image && image->width > 0 && image->height > 0 &&
        image->rgba.size() == static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4) {
        // g_dir_make_tmp replaces the XXXXXX with unique characters and creates the folder.
        GString_ dir(g_dir_make_tmp("tevrasol-tray-XXXXXX", error.out()));
        if (dir.get() == nullptr) return unexpected(std::string("cannot store the tray image: ") + error.message());
        impl->icon_dir = dir.get();
        // The pixbuf wraps the RGBA bytes without copying them and has no free function, so it
        // must not outlive `image`; it is saved and released within this block. Each row is width
        // × 4 bytes.
        auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
            image->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image->width, image->height, image->width * 4, nullptr,
            nullptr));
        const std::string file = impl->icon_dir + "/" + kIconName + ".png";
        if (!pixbuf || !gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", error.out(), nullptr)) {
            return unexpected(std::string("cannot store the tray image: ") + error.message());
        }
        icon_name = kIconName;
    }
    // The icon name is empty when there is no usable image.
    impl->indicator = GObjectPtr<AppIndicator>::adopt(
        app_indicator_new(impl->config.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    if (!impl->indicator) return unexpected(std::string("cannot create the tray icon"));
    if (!impl->icon_dir.empty()) {
        app_indicator_set_icon_theme_path(impl->indicator.get(), impl->icon_dir.c_str());
        app_indicator_set_icon_full(impl->indicator.get(), kIconName, impl->config.tooltip.c_str());
    }
    app_indicator_set_title(impl->indicator.get(), impl->config.tooltip.c_str());
    // The callbacks are copied into shared functions so that the filter and the idle sources can
    // hold weak pointers to them.
    impl->on_icon = std::make_shared<std::function<void(TrayIconEvent)>>(impl->config.on_icon);
    impl->on_menu_opened = std::make_shared<std::function<void()>>(impl->config.on_menu_opened);
    impl->bus = std::move(bus);
    // The filter matches calls by this path, built the same way the indicator builds its item
    // path; the menu lives at "/Menu" below it.
    const std::string item_path = "/org/ayatana/NotificationItem/" + clean_id(impl->config.id);
    // The filter sees every message on the shared session connection, on GDBus's worker thread.
    impl->filter_id = g_dbus_connection_add_filter(
        impl->bus.get(), icon_call_filter,
        new FilterData{item_path, item_path + "/Menu", impl->on_icon, impl->on_menu_opened},
        [](gpointer p) { delete static_cast<FilterData*>(p); });
    impl->watch_host();
    app_indicator_set_status(impl->indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    // The constructor is private, so make_unique cannot be used here.
    auto icon = std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
    if (auto menu = icon->set_menu(icon->impl_->config.menu); !menu) return unexpected(menu.error());
    return icon;
}

const std::string& TrayIcon::id() const { return impl_->config.id; }

Result<void> TrayIcon::set_menu(const Menu& menu) {
    // Each call hands the indicator a newly built GTK menu in place of the previous one.
    GtkWidget* gtk_menu = impl_->build(menu);
    app_indicator_set_menu(impl_->indicator.get(), GTK_MENU(gtk_menu));
    // The config is kept matching the menu that is shown.
    impl_->config.menu = menu;
    return {};
}

bool TrayIcon::host_present() const {
    // The value from the last watcher read; it stays false until the first reply.
    return impl_->host;
}

std::string TrayIcon::menu_path() const {
    // The same path as the `menu_path` that create gives the filter.
    return "/org/ayatana/NotificationItem/" + clean_id(impl_->config.id) + "/Menu";
}

}  // namespace shell::gtk
