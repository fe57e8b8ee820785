#pragma once
// The narrow interface through which the program's own code reaches the desktop shell.
// The GTK backend implements it; tests use a recording double. Every call may come from any
// thread: the implementation marshals to the main thread where it has to, and the calls
// that answer something wait for the answer.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/base/result.hpp"
#include "shell/core/bridge/webview.hpp"

namespace shell {

// One entry of a tray menu. A separator has no id or label.
struct MenuItem {
    enum class Kind { Item, Separator };
    Kind kind = Kind::Item;
    std::string id;
    std::string label;
    bool enabled = true;

    static MenuItem separator() { return MenuItem{Kind::Separator, {}, {}, false}; }
    bool operator==(const MenuItem&) const = default;
};
using Menu = std::vector<MenuItem>;

// A mouse event on the tray icon.
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class State { Up, Down };
    Kind kind = Kind::Click;
    Button button = Button::Left;
    State state = State::Up;
};

struct TrayConfig {
    std::string id;
    std::string tooltip;
    Menu menu;
    std::function<void(std::string_view item_id)> on_menu;
    std::function<void(const TrayIconEvent&)> on_icon;
    // The host is opening the menu (before the user has chosen anything); may be null.
    std::function<void()> on_menu_opened;
};

enum class WindowRequest { Unminimize, Show, Focus, Hide, Minimize };

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends an event to every listener of the application.
    virtual Result<void> emit(std::string_view event, const nlohmann::json& payload) = 0;

    // Allows the files directly inside `dir` (not its sub-folders) on the local-file protocol.
    virtual void allow_directory(const std::filesystem::path& dir) = 0;
    // Allows each of the named sub-folders of `parent` as allow_directory does. The names are
    // plain names of real folders (not links) directly inside `parent`, so an implementation
    // may resolve `parent` once for all of them.
    virtual void allow_subfolders(const std::filesystem::path& parent, const std::vector<std::string>& names) {
        for (const auto& name : names) allow_directory(parent / name);
    }

    // Opener. Errors are display texts.
    virtual Result<void> open_url(std::string_view url) = 0;
    virtual Result<void> open_path(const std::filesystem::path& path) = 0;
    virtual Result<void> reveal_path(const std::filesystem::path& path) = 0;

    // Per-user folders of the application identifier.
    virtual std::filesystem::path app_data_dir() = 0;
    virtual std::filesystem::path app_log_dir() = 0;

    // Windows, by label.
    virtual bool has_window(std::string_view label) = 0;
    virtual Result<void> window_request(std::string_view label, WindowRequest request) = 0;

    // Runs `fn` on the main thread with the web view of the window `label`; an error when
    // there is no such window or web view.
    virtual Result<void> with_webview(std::string_view label, std::function<void(WebView&)> fn) = 0;

    // Tray icons, by id.
    virtual Result<void> create_tray(TrayConfig config) = 0;
    virtual bool has_tray(std::string_view id) = 0;
    virtual Result<void> set_tray_menu(std::string_view id, const Menu& menu) = 0;
    // Whether the icon is on screen: a tray host is there to show it. Desktops without one
    // are common; the answer follows hosts that come and go.
    virtual bool tray_shown(std::string_view id) { return has_tray(id); }

    // Ends the application with the exit code.
    virtual void exit(int code) = 0;
};

}  // namespace shell
