#pragma once
// A window of the shell as the program and the services see it. Every call runs on the main
// thread.
#include <optional>
#include <string>

#include "shell/core/base/result.hpp"

namespace shell {

struct WindowGeometry {
    int x = 0, y = 0;
    int width = 0, height = 0;
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = true;
};

// The part of a monitor that windows may use: the monitor less the desktop's panels.
struct WorkArea {
    int x = 0, y = 0;
    int width = 0, height = 0;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> minimize() = 0;
    virtual Result<void> focus() = 0;
    virtual Result<void> toggle_maximize() = 0;
    virtual Result<void> set_fullscreen(bool on) = 0;
    virtual Result<void> start_dragging() = 0;
    // Asks to close, as the user's close button does: the window-event handler may cancel it.
    virtual Result<void> request_close() = 0;

    virtual bool is_visible() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_maximized() const = 0;
    virtual bool is_fullscreen() const = 0;
    virtual bool is_focused() const = 0;

    // Saved and restored by the window-state service.
    virtual WindowGeometry geometry() const = 0;
    virtual void apply_geometry(const WindowGeometry& g) = 0;
    // The work area of the monitor at (or nearest to) the point, in the coordinates of
    // geometry(); nothing when the backend cannot tell.
    virtual std::optional<WorkArea> work_area_at(int x, int y) const {
        (void)x;
        (void)y;
        return std::nullopt;
    }
};

struct WindowEvent {
    enum class Kind { CloseRequested, Destroyed, Focused, Unfocused, Resized, Moved };
    Kind kind = Kind::CloseRequested;
    // Set by the handler of a CloseRequested event to keep the window open.
    bool prevent_close = false;
};

}  // namespace shell
