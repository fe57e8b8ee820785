/*
 * Brings the main window back and announces it with "window-shown", ignoring the result of each
 * request.
 */
#include "src/lib/main_window.hpp"

namespace tevrasol::lib {

void show_main_window(shell::AppHandle& app) {
    if (!app.has_window(kMainWindow)) return;
    for (auto request : {shell::WindowRequest::Unminimize, shell::WindowRequest::Show, shell::WindowRequest::Focus}) {
        (void)app.window_request(kMainWindow, request);
    }
    (void)app.emit("window-shown", nullptr);
}

}  // namespace tevrasol::lib
