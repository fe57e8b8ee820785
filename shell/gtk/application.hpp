#pragma once
// The GTK application: the runtime, the windows of the configuration, the web context with
// its schemes, the services and the event listeners of the pages. Everything here runs on
// the main thread unless said otherwise.
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/bridge/app_builder.hpp"
#include "shell/core/bridge/file_scope.hpp"
#include "shell/core/bridge/service_registry.hpp"

namespace shell::gtk {

class AppWindow;

// An operation of the shell itself (app.*, window.*, event.*, path.*), run on the main thread
// for the window whose page called it.
using CoreOp = std::function<Result<nlohmann::json>(AppWindow& caller, const nlohmann::json& args)>;

struct Hooks {
    SetupHook setup;
    WindowEventHandler window_event;
    CommandHandler command;
};

class Application final : public App {
public:
    Application(Context context, Hooks hooks, std::vector<std::unique_ptr<Plugin>> plugins, int argc, char** argv);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The build step: the window system, the core services and the platform services in
    // order. An exit code when a service ended the start.
    Result<std::optional<int>> start();

    AppHandle& handle() override;
    int run() override;

    const Context& context() const;
    const Hooks& hooks() const;
    FileScope& file_scope();
    ServiceRegistry& services();
    const CoreOp* core_op(std::string_view name) const;
    WebKitWebContext* web_context() const;
    const std::string& bridge_token() const;
    const std::vector<std::string>& args() const;
    std::vector<std::string> page_scripts() const;
    bool automation() const;

    AppWindow* window(std::string_view label) const;
    AppWindow* window_of(WebKitWebView* view) const;
    std::vector<AppWindow*> windows() const;
    // Called by a window that is going away; the last one ends the application with 0.
    void window_closing(AppWindow& window);
    void window_destroyed(AppWindow& window);

    // Delivers an event to every page listening for it.
    Result<void> emit(std::string_view event, const nlohmann::json& payload);
    void listen(WebKitWebView* view, const std::string& event, long long id);
    void unlisten(WebKitWebView* view, const std::string& event, long long id);
    void forget_view(WebKitWebView* view);

    // Ends the event loop; run() answers `code`.
    void quit(int code);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace shell::gtk
