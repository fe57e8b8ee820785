#pragma once
// A platform service of the shell (single instance, logging, window state, opener, store...).
// The application initialises them in the order they were added, before any window exists.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/bridge/app_config.hpp"
#include "shell/core/bridge/app_handle.hpp"
#include "shell/core/base/result.hpp"
#include "shell/core/bridge/service_registry.hpp"
#include "shell/core/bridge/window.hpp"

namespace shell {

struct PluginContext {
    AppHandle& app;
    ServiceRegistry& services;
    const AppConfig& config;
    // Runs a function on the main thread (from any thread; never waits).
    std::function<void(std::function<void()>)> post_to_main;
    // Runs a function on the main thread after a delay (from the main thread).
    std::function<void(std::chrono::milliseconds, std::function<void()>)> post_delayed;
    // Set by a service to end the start here with this exit code, before any window opens
    // (a second instance that handed over to the running one).
    std::optional<int> exit_code;
};

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // An error makes the start fail (exit code 101).
    virtual Result<void> init(PluginContext& ctx) = 0;
    // A script the page runs before its own scripts (after the bridge); empty for none.
    virtual std::string page_script() const { return {}; }
    // A window of the configuration was created (hidden), before the setup hook runs.
    virtual void window_created(Window&) {}
    // A window is about to be destroyed (closed, or the application exits).
    virtual void window_closing(Window&) {}
};

}  // namespace shell
