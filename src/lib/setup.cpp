/*
 * Runs once when the application is built. A failed deep-link registration only logs a warning,
 * while a failed tray creation ends setup with its error. The main window's browser shortcut keys
 * are turned off, and the window is shown unless an argument is exactly "--minimized".
 */
#include <algorithm>

#include "config/build_settings.hpp"
#include "shell/core/base/logging.hpp"
#include "src/lib/app.hpp"

namespace tevrasol::lib {

shell::Result<void> setup(shell::AppHandle& app, const SetupServices& services) {
    auto log = shell::logging::logger("tevrasol_lib");
    log->info("Tevrasol {} starting", build::version);

    if (services.register_deep_links) {
        if (auto r = services.register_deep_links(); !r) log->warn("deep link registration failed: {}", r.error());
    }
    if (services.create_tray) {
        if (auto r = services.create_tray(app); !r) return r;
    }
    if (!app.has_window(kMainWindow)) return {};
    (void)app.with_webview(kMainWindow, [](shell::WebView& view) { disable_browser_accelerator_keys(view); });
    // The argument must match exactly; for example, "--minimized=1" would still show the window.
    const bool minimized = std::find(services.args.begin(), services.args.end(), "--minimized") != services.args.end();
    if (!minimized) (void)app.window_request(kMainWindow, shell::WindowRequest::Show);
    return {};
}

}  // namespace tevrasol::lib
