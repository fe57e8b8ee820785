#pragma once
// A window's web view as the program sees it: only the settings it may change.
#include "shell/core/base/result.hpp"

namespace shell {

class WebViewSettings {
public:
    virtual ~WebViewSettings() = default;
    // Browser shortcut keys (reload, find, print, zoom); text-editing keys stay.
    virtual Result<void> set_browser_accelerator_keys_enabled(bool enabled) = 0;
};

class WebView {
public:
    virtual ~WebView() = default;
    // Nothing when the platform web view offers no settings object.
    virtual WebViewSettings* settings() = 0;
};

}  // namespace shell
