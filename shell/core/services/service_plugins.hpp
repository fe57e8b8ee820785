#pragma once
// The platform services as plugins of the shell, ready for the application builder in the
// order the program registers them. Each takes what it needs in its constructor.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/services/deep_link.hpp"
#include "shell/core/bridge/plugin.hpp"
#include "shell/core/platform/single_instance.hpp"

namespace shell {

// Single instance: `args` are this process's arguments (program path first). A second start
// hands them and its working folder to the running instance and ends the start with exit
// code 0; the running instance gets them in `on_second_start`, on the main thread.
std::unique_ptr<Plugin> single_instance_plugin(std::vector<std::string> args,
                                               std::function<void(AppHandle&, InstanceArgs)> on_second_start);

// Deep links for the schemes of the configuration; the page asks for the start links with
// "deepLink.getCurrent" and hears of new ones through "deep-link-new-url".
class DeepLinkPlugin final : public Plugin {
public:
    explicit DeepLinkPlugin(std::vector<std::string> args) : args_(std::move(args)) {}
    std::string_view name() const override { return "deep-link"; }
    Result<void> init(PluginContext& ctx) override;

    // The arguments of a second start (main thread).
    bool handle_args(const std::vector<std::string>& args);
    // Makes this executable the user's handler of the schemes.
    Result<void> register_schemes();

private:
    std::vector<std::string> args_;
    std::unique_ptr<DeepLinks> links_;
    DesktopApp app_;
};

// Window state: restores each window of the configuration when it is created, saves it when
// it closes (and so at exit); never its visibility, never below its minimum size.
std::unique_ptr<Plugin> window_state_plugin();

// Settings store: "store.*", files in the application data folder; pending changes are saved
// when the windows close at exit.
std::unique_ptr<Plugin> store_plugin();

// Autostart: "autostart.*", an entry that starts the executable with `launch_args`.
std::unique_ptr<Plugin> autostart_plugin(std::vector<std::string> launch_args);

// The GTK backend's services: the opener ("opener.openUrl" and the link script) and the file
// dialogs ("dialog.open", "dialog.save").
std::unique_ptr<Plugin> opener_plugin();
std::unique_ptr<Plugin> dialog_plugin();

}  // namespace shell
