/*
 * Assembles the program's fixed configuration from compile-time constants and data linked into the
 * executable. The parts are a configuration record with a single main window, the package
 * information, an access table of "service.operation" grants for that window, and a set of PNG
 * icons. build_app_context calls each builder and bundles the results with the embedded asset
 * table. The 32-pixel icon is decoded to RGBA with libpng's simplified API; a decoding failure is
 * logged and startup goes on without a default window icon.
 */
#include "config/app_context.hpp"

#include <png.h>

#include <algorithm>
#include <cstring>

#include "config/build_settings.hpp"
#include "config/embedded_assets.hpp"
#include "shell/core/base/logging.hpp"

extern "C" {
// Start and end symbols bracket each linked PNG; the byte count is end minus begin.
extern const unsigned char tevrasol_icon_16[], tevrasol_icon_16_end[];
extern const unsigned char tevrasol_icon_24[], tevrasol_icon_24_end[];
extern const unsigned char tevrasol_icon_32[], tevrasol_icon_32_end[];
extern const unsigned char tevrasol_icon_48[], tevrasol_icon_48_end[];
extern const unsigned char tevrasol_icon_64[], tevrasol_icon_64_end[];
extern const unsigned char tevrasol_icon_256[], tevrasol_icon_256_end[];
}

namespace tevrasol::config {
namespace {

// The span points at the linked bytes without copying them, so each IconImage stays valid for the
// life of the process.
IconImage icon(int size, const unsigned char* begin, const unsigned char* end) {
    return {size, {begin, static_cast<std::size_t>(end - begin)}};
}

// 1280×800, centred, no smaller than 960×640, created hidden and without the system frame, on a
// near-black background.
WindowConfig main_window() {
    WindowConfig w;
    w.label = std::string(main_window_label);
    w.create = true;
    w.url = "index.html";
    w.title = "Tevrasol";
    w.inner_size = {1280, 800};
    w.min_inner_size = Size{960, 640};
    w.center = true;
    w.visible = false;
    w.decorations = false;
    w.background_color = Rgba{10, 10, 10, 255};
    w.drag_drop_enabled = true;
    w.shadow = true;
    w.incognito = false;
    w.zoom_hotkeys_enabled = false;
    w.use_https_scheme = false;
    w.autofill = true;
    return w;
}

}  // namespace

// Apart from identity and window, only the build paths, installer icons, deep-link scheme and
// updater settings are filled in. Security keeps its defaults, which per the header means no CSP
// header on any page.
Config configuration() {
    Config c;
    c.product_name = "Tevrasol";
    c.version = std::string(build::version);
    c.identifier = std::string(application_identifier);
    c.windows = {main_window()};
    c.build = {"http://localhost:1420/", "../dist"};
    c.installer_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
    c.deep_link.desktop_schemes = {std::string(deep_link_scheme)};
    c.updater.endpoints = {std::string(build::update_manifest_url)};
    c.updater.pubkey = std::string(build::update_pubkey);
    c.updater.require_signed_version = true;
    c.updater.windows_install_mode = "passive";
    return c;
}

PackageInfo package_info() {
    // Empty pre-release and build parts, so to_string() yields "0.2.0".
    return {"Tevrasol", Version{0, 2, 0, {}, {}}, "Pandrelt", "Play classic Flash games offline", "tevrasol"};
}

// Only operations named here receive a grant. Each grant is bound to the main window label and to
// local pages.
shell::AccessTable main_window_access_table() {
    shell::AccessTable table{std::string(app_origin)};
    // Captures the table by reference and adds one grant per operation. For example,
    // grant("dialog", {"open", "save"}) adds "dialog.open" and "dialog.save".
    auto grant = [&](std::string_view service, std::initializer_list<std::string_view> operations) {
        for (auto op : operations) {
            shell::Grant g;
            g.windows = {std::string(main_window_label)};
            g.local_pages_only = true;
            table.allow(std::string(service) + "." + std::string(op), std::move(g));
        }
    };
    grant("app", {"version", "name", "shellVersion", "identifier", "bundleType", "registerListener", "removeListener",
                  "supportsMultipleWindows"});
    grant("event", {"listen", "unlisten", "emit", "emitTo"});
    // The default window set (queries and the drag region's toggle), plus the page's own
    // window buttons and fullscreen. Show, hide, resize, move and create are not granted.
    grant("window", {"getAll",         "scaleFactor",    "innerPosition",   "outerPosition", "innerSize",
                     "outerSize",      "isFullscreen",   "isMinimized",     "isMaximized",   "isFocused",
                     "isDecorated",    "isResizable",    "isMaximizable",   "isMinimizable", "isClosable",
                     "isVisible",      "isEnabled",      "isAlwaysOnTop",   "title",         "theme",
                     "currentMonitor", "primaryMonitor", "monitorFromPoint", "availableMonitors",
                     "cursorPosition", "activityName",   "sceneIdentifier", "internalToggleMaximize",
                     "minimize",       "toggleMaximize", "close",           "startDragging", "setFullscreen"});
    grant("webview", {"getAll", "position", "size", "toggleDevtools", "watch", "unwatch", "lastEnd"});
    grant("image", {"new", "fromBytes", "fromPath", "rgba", "size"});
    grant("resources", {"close"});
    grant("menu", {"new",       "append",      "prepend",      "insert",         "remove",        "removeAt",
                   "items",     "get",         "popup",        "createDefault",  "setAsAppMenu",  "setAsWindowMenu",
                   "setAsWindowsMenu", "setAsHelpMenu", "text", "setText",  "isEnabled",     "setEnabled",
                   "isChecked", "setChecked",  "setAccelerator", "setIcon"});
    grant("tray", {"new", "getById", "removeById", "setIcon", "setMenu", "setTooltip", "setTitle", "setVisible",
                   "setTempDirPath", "setIconAsTemplate", "setIconWithAsTemplate", "setShowMenuOnLeftClick"});
    grant("path", {"baseDir", "resolve", "normalize", "join", "dirname", "extname", "basename", "isAbsolute"});
    grant("store", {"load", "getStore", "set", "get", "has", "delete", "clear", "reset", "keys", "values", "entries",
                    "length", "reload", "save"});
    grant("dialog", {"open", "save"});
    grant("process", {"restart"});
    grant("updater", {"check", "download", "install", "downloadAndInstall"});
    grant("autostart", {"enable", "disable", "isEnabled"});
    grant("deepLink", {"getCurrent"});
    grant("log", {"write"});
    grant("windowState", {"filename", "restore", "save"});

    // The opener may open the product web site only, over HTTPS.
    shell::Grant open_url;
    open_url.windows = {std::string(main_window_label)};
    open_url.local_pages_only = true;
    std::string origin(build::site_origin);
    open_url.url_scope = shell::UrlScope{{origin, origin + "/*"}, {}};
    table.allow("opener.openUrl", std::move(open_url));
    return table;
}

// {1, 2, 3, "rc.1", "abc"} becomes "1.2.3-rc.1+abc". An empty pre or build part is dropped
// together with its separator.
std::string Version::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) out += "-" + pre;
    if (!build.empty()) out += "+" + build;
    return out;
}

// Listed in ascending size; load_window_icon's first-match search depends on this order.
std::vector<IconImage> icon_set() {
    return {icon(16, tevrasol_icon_16, tevrasol_icon_16_end),   icon(24, tevrasol_icon_24, tevrasol_icon_24_end),
            icon(32, tevrasol_icon_32, tevrasol_icon_32_end),   icon(48, tevrasol_icon_48, tevrasol_icon_48_end),
            icon(64, tevrasol_icon_64, tevrasol_icon_64_end),   icon(256, tevrasol_icon_256, tevrasol_icon_256_end)};
}

// The first icon at least `size` pixels wide wins: 40 picks the 48 image, and 300, larger than
// any, falls back to the last entry, 256.
std::optional<Image> load_window_icon(int size) {
    if (size <= 0) size = 32;
    auto icons = icon_set();
    auto it = std::find_if(icons.begin(), icons.end(), [&](const IconImage& i) { return i.size >= size; });
    if (it == icons.end()) it = std::prev(icons.end());

    png_image image;
    // The simplified API needs a zeroed structure with its version set before the begin call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, it->png.data(), it->png.size())) return std::nullopt;
    // Set after the header is read, so libpng converts whatever the file stores into 8-bit RGBA.
    image.format = PNG_FORMAT_RGBA;
    Image out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    // Sized from the format just set, 4 bytes per pixel, so a 32×32 icon takes 4,096 bytes.
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 uses the packed stride for the format; no background and no colormap are
    // passed.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

AppContext build_app_context() {
    // A missing icon only produces a log line; the context is still built.
    auto icon = load_window_icon(32);
    if (!icon) shell::logging::logger("tevrasol_lib")->error("failed to load the default window icon");
    // icon_set() is called again so the undecoded PNG spans are kept for the window icon list and
    // the tray image.
    return AppContext{configuration(),
                             std::make_shared<shell::EmbeddedAssets>(embedded_asset_table()),
                             std::move(icon),
                             icon_set(),
                             package_info(),
                             main_window_access_table()};
}

}  // namespace tevrasol::config
