#pragma once
// The program's start (run, setup) and the main window's behaviour: close to tray, hide and
// show with their events, the hand-over of a second start, and the browser shortcut keys.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/bridge/app_handle.hpp"
#include "shell/core/base/result.hpp"
#include "shell/core/bridge/webview.hpp"
#include "shell/core/bridge/window.hpp"
#include "src/lib/main_window.hpp"
#include "src/tray/tray_state.hpp"

namespace tevrasol::lib {

inline constexpr int kFatalExitCode = 101;

// Makes an exception that nothing catches (on any thread) end the process with
// kFatalExitCode after one line on standard error, instead of aborting.
void install_fatal_exit();

// Builds the application and runs its event loop; ends the process with the exit code of
// the application's exit (101 when the start fails).
[[noreturn]] void run();

// The process arguments, program path first (set by program_entry).
const std::vector<std::string>& process_args();

// What setup reaches besides the application handle.
struct SetupServices {
    std::function<shell::Result<void>()> register_deep_links;     // the deep-link service
    std::function<shell::Result<void>(shell::AppHandle&)> create_tray;  // the tray of src/tray
    std::vector<std::string> args;                                 // process arguments
};

shell::Result<void> setup(shell::AppHandle& app, const SetupServices& services);

void on_window_event(shell::AppHandle& app, tray::TrayState& tray, shell::Window& window, shell::WindowEvent& event);
void hide_main_window(shell::AppHandle& app, std::string_view label);
void on_second_instance(shell::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd,
                        const std::function<void(const std::vector<std::string>&)>& deep_links);
void disable_browser_accelerator_keys(shell::WebView& web_view);

}  // namespace tevrasol::lib
