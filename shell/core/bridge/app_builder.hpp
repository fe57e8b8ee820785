#pragma once
// The portable start-up interface of the desktop shell: the program registers its services,
// hooks and command handler, then builds the application from the context and runs it. The
// backend (shell/gtk) provides make_app_builder().
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/bridge/app_config.hpp"
#include "shell/core/bridge/app_handle.hpp"
#include "shell/core/platform/file_io.hpp"
#include "shell/core/bridge/plugin.hpp"
#include "shell/core/base/result.hpp"
#include "shell/core/bridge/window.hpp"

namespace shell {

// A command call from a page. The payload is the JSON argument object, or nothing when the
// page sent raw bytes. `reply` is called exactly once, from any thread. A transport that can
// hand the page an open file sets `reply_file`: a raw-bytes answer may then come as the open
// file (its whole content is the answer) through `reply_file` instead of `reply`.
struct CommandCall {
    std::string name;
    std::optional<nlohmann::json> payload;
    std::function<void(bool ok, bool binary, std::string body)> reply;
    std::function<void(file_io::Reader file)> reply_file = {};
};
// Answers true when the handler took the call (and will answer it), false when the name is
// unknown (the shell then fails the call with "Command {} not found").
using CommandHandler = std::function<bool(CommandCall call)>;
using SetupHook = std::function<Result<void>(AppHandle& app)>;
using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;

class App {
public:
    virtual ~App() = default;
    virtual AppHandle& handle() = 0;
    // Runs the event loop until the application exits; answers the exit code.
    virtual int run() = 0;
};

class AppBuilder {
public:
    virtual ~AppBuilder() = default;
    virtual AppBuilder& plugin(std::unique_ptr<Plugin> plugin) = 0;
    virtual AppBuilder& setup(SetupHook hook) = 0;
    virtual AppBuilder& on_window_event(WindowEventHandler handler) = 0;
    virtual AppBuilder& invoke_handler(CommandHandler handler) = 0;
    // Creates the runtime and initialises the services in order. `app` is empty and
    // `exit_code` set when a service ended the start (a second instance handed over); an
    // error text when building failed.
    struct Built {
        std::unique_ptr<App> app;
        std::optional<int> exit_code;
    };
    virtual Result<Built> build(Context context) = 0;
};

std::unique_ptr<AppBuilder> make_app_builder(int argc, char** argv);

}  // namespace shell
