#pragma once
// The window-state file: per window label the size, position, maximized, decorations and
// fullscreen state, saved when a window closes or the program exits and restored when the
// window is created. Visibility is never kept. The size is the window's normal (neither
// maximized nor fullscreen) size, so a restored maximized window un-maximizes to it.
//
// File: one JSON object from window label to a record
//   {"width", "height", "x", "y", "maximized", "decorated", "fullscreen"}
// A missing, unreadable or corrupt file, or a record that cannot be read, gives no saved
// state for that window: it opens with its configured defaults.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/base/result.hpp"
#include "shell/core/bridge/window.hpp"

namespace shell {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

struct WindowState {
    int width = 0;
    int height = 0;
    std::optional<int> x;  // both or neither
    std::optional<int> y;
    bool maximized = false;
    bool decorated = true;
    bool fullscreen = false;
    bool operator==(const WindowState&) const = default;
};

// The state with its size raised to at least the minimum.
WindowState at_least(WindowState state, int min_width, int min_height);

// The state made to fit the work area: its size no larger than the area, but never below the
// minimum, and a kept position moved so that the window lies inside the area (its top-left
// corner at the area's when the window is larger). An area without a size changes nothing
// but the minimum.
WindowState fit_to_area(WindowState state, const WorkArea& area, int min_width, int min_height);

class WindowStateFile {
public:
    // Reads the file (see above for what is skipped).
    explicit WindowStateFile(std::filesystem::path file);

    std::optional<WindowState> get(std::string_view label) const;
    void put(const std::string& label, const WindowState& state);
    Result<void> save() const;  // atomic replace

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    std::map<std::string, WindowState, std::less<>> states_;
};

}  // namespace shell
