#pragma once
// What the shell needs to know about the program before the first window exists: the
// identity, the windows to create, the embedded pages, the default icon and the access check
// for the page's service operations. The program fills it in; the shell only reads it.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/bridge/asset_source.hpp"
#include "shell/core/base/result.hpp"

namespace shell {

struct Rgba {
    std::uint8_t r = 255, g = 255, b = 255, a = 255;
    bool operator==(const Rgba&) const = default;
};

// An RGBA image, rows top to bottom, 4 bytes per pixel.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

struct WindowConfig {
    std::string label = "main";
    std::string title;
    std::string url = "index.html";  // relative to the app protocol's root
    int width = 800;
    int height = 600;
    std::optional<int> min_width, min_height;
    bool center = false;
    bool visible = true;
    bool decorations = true;
    bool resizable = true;
    bool focus = true;
    std::optional<Rgba> background;
    bool zoom_hotkeys = false;
    bool drag_drop = true;         // files dropped on the window become shell events
    bool incognito = false;        // a web profile that keeps nothing between runs
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::vector<std::string> deep_link_schemes;
    // A bridge call whose body is larger is refused unread (status 413). Well above the
    // largest call the program makes (a saves backup of up to 64 MiB, escaped as JSON).
    std::uint64_t max_call_body = 160ull * 1024 * 1024;
};

// Who made a service call.
struct CallOrigin {
    std::string window_label;
    bool local_page = false;  // the page is served by the app protocol
};

// Decides whether a service operation may run; an error text refuses it. Scoped grants check
// the arguments too (the opener's URL).
using AccessCheck =
    std::function<Result<void>(std::string_view operation, const CallOrigin& origin, const nlohmann::json& args)>;

struct Context {
    AppConfig config;
    std::shared_ptr<const AssetSource> assets;
    std::optional<Image> default_icon;
    AccessCheck access;
};

}  // namespace shell
