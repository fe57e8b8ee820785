#pragma once
// The WebKitGTK web view of a window: the bridge script, the navigation rules, the browser
// shortcut filter and the locked zoom.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/core/bridge/app_config.hpp"
#include "shell/core/bridge/webview.hpp"
#include "shell/gtk/web_watch.hpp"

namespace shell::gtk {

class Application;

class WebView final : public shell::WebView, public shell::WebViewSettings {
public:
    WebView(Application& app, const WindowConfig& config);
    ~WebView() override;
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    GtkWidget* widget() const;
    WebKitWebView* view() const;

    void load(const std::string& uri);
    void eval(const std::string& script);
    // The main frame shows a page of the app protocol.
    bool is_app_page() const;

    // The watch over the web process while the page runs something untrusted.
    WebWatch& watch();

    shell::WebViewSettings* settings() override { return this; }
    Result<void> set_browser_accelerator_keys_enabled(bool enabled) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// True for URIs of the app page's origin ("app://localhost/...").
bool is_app_uri(const char* uri);

}  // namespace shell::gtk
