/*
 * Opens URLs and files in their default applications through GIO, shows a file in the desktop file
 * manager, and registers "opener.openUrl". open_url refuses text with no URI scheme before
 * launching. open_path first checks that GIO can query the file, then launches its file URI.
 * reveal_path reuses that check, then asks the session bus's FileManager1 service to show the
 * item. When no file manager answers, it opens the containing folder instead. Every call is
 * synchronous and returns GIO's error message on failure.
 */
#include "shell/gtk/opener.hpp"

#include <gio/gio.h>

#include <string>

#include "shell/core/bridge/service_registry.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace shell::gtk {

namespace {

// Launched with no launch context; a failure answers GIO's error text.
Result<void> launch_uri(const std::string& uri) {
    ErrorPtr error;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) {
        return unexpected(std::string(error.message()));
    }
    return {};
}

Result<std::string> file_uri(const std::filesystem::path& path) {
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    ErrorPtr error;
    // Querying the file's type is what makes a missing or unreadable path fail here, with GIO's
    // message; the type itself is not used.
    auto info = GObjectPtr<GFileInfo>::adopt(
        g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, error.out()));
    if (!info) return unexpected(std::string(error.message()));
    GString_ uri(g_file_get_uri(file.get()));
    return std::string(uri.get());
}

}  // namespace

Result<void> Opener::open_url(std::string_view url) const {
    if (url.empty()) return unexpected(std::string("empty URL"));
    // An embedded NUL would cut c_str() short, so the text checked and launched would differ from
    // `url`.
    if (url.find('\0') != std::string_view::npos) return unexpected(std::string("invalid URL"));
    // g_uri_parse_scheme gives null when there is no valid scheme, so text like "readme.txt" is
    // refused.
    GString_ scheme(g_uri_parse_scheme(std::string(url).c_str()));
    if (scheme.get() == nullptr) return unexpected("not a URL: " + std::string(url));
    return launch_uri(std::string(url));
}

Result<void> Opener::open_path(const std::filesystem::path& path) const {
    auto uri = file_uri(path);
    if (!uri) return unexpected(uri.error());
    return launch_uri(*uri);
}

Result<void> Opener::reveal_path(const std::filesystem::path& path) const {
    auto uri = file_uri(path);
    if (!uri) return unexpected(uri.error());
    ErrorPtr error;
    // A bus connection failure skips straight to the folder fallback.
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (bus) {
        const char* uris[] = {uri->c_str(), nullptr};
        ErrorPtr call_error;
        // The empty second argument is the startup id. reveal_timeout_'s count is the call
        // timeout, which GDBus reads in milliseconds.
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
            static_cast<int>(reveal_timeout_.count()), nullptr, call_error.out());
        if (reply != nullptr) {
            g_variant_unref(reply);
            return {};
        }
    }
    // No file manager on the bus: show the folder that holds the file.
    auto parent = path.parent_path();
    // A path with no folder part falls back to the working directory.
    if (parent.empty()) parent = std::filesystem::current_path();
    return open_path(parent);
}

void register_opener_service(ServiceRegistry& registry, const Opener& opener) {
    registry.add("opener.openUrl", [&opener](const nlohmann::json& args, ServiceDone done) {
        if (!args.is_object() || !args.contains("url") || !args.at("url").is_string()) {
            return done(unexpected(std::string("argument `url` must be a string")));
        }
        auto opened = opener.open_url(args.at("url").get<std::string>());
        // Success answers JSON null.
        done(opened ? Result<nlohmann::json>(nullptr) : unexpected(opened.error()));
    });
}

}  // namespace shell::gtk
