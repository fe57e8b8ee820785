// A stand-in for a desktop's tray: owns org.kde.StatusNotifierWatcher on the session bus,
// takes the items' registrations and says whether a host is registered.
//
//   tray_watcher [--no-host]
//
// Prints "ready" once it owns the name. SIGUSR1 toggles the host (registered or gone, with
// the watcher's signal); SIGTERM and SIGINT end it, which takes the name off the bus.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";
constexpr const char* kXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "<signal name='StatusNotifierHostUnregistered'/>"
    "</interface></node>";

struct Watcher {
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    bool host = true;
    std::vector<std::string> items;
};

// Broadcasts a watcher signal from kPath on the kName interface, with no destination so every
// listener gets it; args is null for the argument-less host signals.
void emit(Watcher& w, const char* signal, GVariant* args) {
    g_dbus_connection_emit_signal(w.bus, nullptr, kPath, kName, signal, args, nullptr);
}

// Both exported methods take one string, so params are unpacked once. Any method other than
// RegisterStatusNotifierItem counts as a host registration.
void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto& w = *static_cast<Watcher*>(data);
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
        // An item registers its object path (its bus name is the sender) or its bus name.
        std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service);
        w.items.push_back(item);
        // The caller gets its reply before the matching signal is emitted.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        emit(w, "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()));
        return;
    }
    // The host signal goes out only on a change from unregistered to registered, so repeated host
    // registrations emit nothing more.
    const bool was = w.host;
    w.host = true;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!was) emit(w, "StatusNotifierHostRegistered", nullptr);
}

// Every property is read-only, so this getter serves all of them. Any name other than the two
// checked here returns the item list as an "as" array, built fresh from items on each read.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                 gpointer data) {
    auto& w = *static_cast<Watcher*>(data);
    if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(w.host);
    if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& i : w.items) g_variant_builder_add(&items, "s", i.c_str());
    return g_variant_builder_end(&items);
}

}  // namespace

int main(int argc, char** argv) {
    Watcher w;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-host") == 0) {
            w.host = false;
        } else {
            std::fprintf(stderr, "usage: tray_watcher [--no-host]\n");
            return 2;
        }
    }
    GError* error = nullptr;
    w.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (w.bus == nullptr) {
        std::fprintf(stderr, "tray_watcher: no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // There is no set_property handler because the introspection data declares no writable
    // property.
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    // The XML holds a single interface, so interfaces[0] is the watcher interface. The object is
    // exported before the name is requested, so it is already in place when the name becomes
    // visible on the bus.
    g_dbus_connection_register_object(w.bus, kPath, node->interfaces[0], &vtable, &w, nullptr, nullptr);
    g_dbus_node_info_unref(node);

    // The flag value 4 stops this request from waiting in the queue behind an existing owner.
    GVariant* reply = g_dbus_connection_call_sync(
        w.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kName, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &error);
    guint32 code = 0;
    if (reply != nullptr) {
        g_variant_get(reply, "(u)", &code);
        g_variant_unref(reply);
    }
    // A reply of 1 means this connection became the primary owner. A failed call leaves code at 0,
    // and any other reply also leads to exit status 1.
    if (code != 1) {
        std::fprintf(stderr, "tray_watcher: cannot own %s\n", kName);
        return 1;
    }

    w.loop = g_main_loop_new(nullptr, FALSE);
    // The Watcher is shared with the D-Bus callbacks. Each SIGUSR1 flips host and announces the
    // new state. The flush pushes that signal onto the bus before the handler returns, and the
    // source stays installed for later toggles.
    g_unix_signal_add(
        SIGUSR1,
        [](gpointer data) -> gboolean {
            auto& w = *static_cast<Watcher*>(data);
            w.host = !w.host;
            emit(w, w.host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr);
            g_dbus_connection_flush_sync(w.bus, nullptr, nullptr);
            return G_SOURCE_CONTINUE;
        },
        &w);
    // Each termination handler stops the main loop and then removes its own source.
    for (int sig : {SIGTERM, SIGINT}) {
        g_unix_signal_add(
            sig,
            [](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            w.loop);
    }
    // "ready" is printed only after the name is owned and the handlers are installed. The explicit
    // flush makes it visible at once even when stdout is a pipe.
    std::printf("ready\n");
    std::fflush(stdout);
    g_main_loop_run(w.loop);
    g_main_loop_unref(w.loop);
    g_object_unref(w.bus);
    return 0;
}
