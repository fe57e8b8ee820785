#include "src/lib/app.hpp"
#include "src/tray/tray.hpp"

namespace tevrasol::lib {

void on_window_event(shell::AppHandle& app, tray::TrayState& tray, shell::Window& window,
                     shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
    if (!tray.close_to_tray.load(std::memory_order_relaxed)) return;
    event.prevent_close = true;
    if (!app.has_window(window.label())) return;
    // Without a tray host nothing on screen could bring a hidden window back: the window goes
    // to the task bar instead, and the page, which still shows, is not told it was hidden.
    if (!app.tray_shown(tray::kTrayId)) {
        (void)app.window_request(window.label(), shell::WindowRequest::Minimize);
        return;
    }
    hide_main_window(app, window.label());
}

void hide_main_window(shell::AppHandle& app, std::string_view label) {
    (void)app.window_request(label, shell::WindowRequest::Hide);
    (void)app.emit("window-hidden", nullptr);
}

void on_second_instance(shell::AppHandle& app, const std::vector<std::string>& args, const std::string&,
                        const std::function<void(const std::vector<std::string>&)>& deep_links) {
    if (deep_links) deep_links(args);
    show_main_window(app);
}

void disable_browser_accelerator_keys(shell::WebView& web_view) {
    shell::WebViewSettings* settings = web_view.settings();
    if (settings == nullptr) return;
    (void)settings->set_browser_accelerator_keys_enabled(false);
}

}  // namespace tevrasol::lib
