#pragma once
// The program's built-in configuration, assembled into one `AppContext` before the first
// window exists: the configuration record with its one main window, package information,
// the default window icon and icon set, the main window's access table and the embedded web
// assets. Made of constants; built once per process and read-only afterwards.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/bridge/access_table.hpp"
#include "shell/core/bridge/asset_source.hpp"

namespace tevrasol::config {

inline constexpr std::string_view application_identifier = "com.pandrelt.tevrasol";
inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view deep_link_scheme = "tevrasol";
// Origin of the pages served by the app protocol; only they may call service operations.
inline constexpr std::string_view app_origin = "app://localhost";

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct WindowConfig {
    std::string label;
    bool create = true;               // created when the application starts
    std::string url = "index.html";   // page of the app protocol
    std::string title;
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    std::optional<Size> max_inner_size;
    bool center = false;
    bool visible = true;
    bool decorations = true;          // system frame and title bar
    std::optional<Rgba> background_color;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool fullscreen = false, maximized = false;
    bool focus = true, focusable = true;
    bool drag_drop_enabled = true;    // dropped files go to the page as the shell's events
    bool shadow = true;
    bool incognito = false;           // a private web profile
    bool zoom_hotkeys_enabled = false;  // page zoom by keyboard and wheel
    bool use_https_scheme = false;
    bool transparent = false, always_on_top = false, always_on_bottom = false;
    bool visible_on_all_workspaces = false, content_protected = false, skip_taskbar = false;
    bool javascript_disabled = false, browser_extensions_enabled = false;
    bool autofill = true;
};

struct SecurityConfig {
    std::optional<std::string> content_security_policy;  // none: no header on any page
    bool freeze_prototype = false;
    std::vector<std::string> asset_protocol_scope;      // built-in folders of the local-file protocol
};

struct BuildConfig {
    std::string dev_url;
    std::string frontend_dist;
};

struct DeepLinkConfig {
    std::vector<std::string> desktop_schemes;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // a minisign public-key file, base64-encoded
    bool require_signed_version = true;
    std::string windows_install_mode = "passive";
    bool dangerous_insecure_transport = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
    bool allow_downgrades = false;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    BuildConfig build;
    std::vector<std::string> installer_icons;
    DeepLinkConfig deep_link;
    UpdaterConfig updater;

    const WindowConfig* window(std::string_view label) const {
        for (const auto& w : windows) {
            if (w.label == label) return &w;
        }
        return nullptr;
    }
};

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;
    std::string build;
    std::string to_string() const;
    bool operator==(const Version&) const = default;
};

struct PackageInfo {
    std::string name;
    Version version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

// An RGBA image, 4 bytes per pixel, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// One PNG image of the executable's icon set.
struct IconImage {
    int size = 0;  // width and height in pixels
    std::span<const unsigned char> png;
};

struct AppContext {
    Config config;
    std::shared_ptr<const shell::AssetSource> assets;
    std::optional<Image> default_window_icon;
    std::vector<IconImage> icons;  // 16, 24, 32, 48, 64 and 256 px: window icon list, tray image
    PackageInfo package;
    shell::AccessTable access;
};

Config configuration();
PackageInfo package_info();
shell::AccessTable main_window_access_table();

// The PNG images of the icon set, 16, 24, 32, 48, 64 and 256 pixels.
std::vector<IconImage> icon_set();
// The icon set's image of `size` pixels (32 when `size` is not positive, the next larger one
// when there is no exact match) decoded to RGBA; nullopt when decoding fails.
std::optional<Image> load_window_icon(int size);

// Everything above plus the asset source. A failure to load the icon is logged and leaves
// the context without a default window icon.
AppContext build_app_context();

}  // namespace tevrasol::config
