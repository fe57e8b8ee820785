#pragma once
// Showing the main window from the tray or a second start.
#include "shell/core/bridge/app_handle.hpp"

namespace tevrasol::lib {

inline constexpr std::string_view kMainWindow = "main";

// Unminimizes, shows and focuses the window "main" (each request even when an earlier one
// failed), then sends "window-shown". Does nothing when there is no such window.
void show_main_window(shell::AppHandle& app);

}  // namespace tevrasol::lib
