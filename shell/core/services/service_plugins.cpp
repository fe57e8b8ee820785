/*
 * Builds the plugins for single-instance handover, saved window geometry, the settings store,
 * start at login and deep links, each set up in init from the shared PluginContext. Each init
 * either registers services on ctx.services or keeps state that later window hooks use. The
 * window-state plugin reads saved geometry when a window is created and writes it back when the
 * window closes, and the store plugin saves all stores on each window close. Until
 * DeepLinkPlugin::init has created links_, handle_args answers false and register_schemes fails.
 */
#include "shell/core/services/service_plugins.hpp"

#include <algorithm>
#include <system_error>

#include "shell/core/services/autostart.hpp"
#include "shell/core/base/logging.hpp"
#include "shell/core/platform/process.hpp"
#include "shell/core/services/settings_store.hpp"
#include "shell/core/services/window_state.hpp"

namespace shell {

namespace {

// The display name falls back to the identifier when product_name is empty.
DesktopApp desktop_app(const AppConfig& config) {
    return DesktopApp{config.identifier, config.product_name.empty() ? config.identifier : config.product_name,
                      current_exe()};
}

class SingleInstancePlugin final : public Plugin {
public:
    SingleInstancePlugin(std::vector<std::string> args, std::function<void(AppHandle&, InstanceArgs)> on_second)
        : args_(std::move(args)), on_second_(std::move(on_second)) {}
    std::string_view name() const override { return "single-instance"; }

    Result<void> init(PluginContext& ctx) override {
        auto dir = instance_dir(ctx.config.identifier);
        if (!dir) return unexpected(dir.error());
        std::error_code ec;
        // current_path takes an error_code, so a failed lookup gives an empty directory instead of
        // throwing.
        InstanceArgs self{args_, std::filesystem::current_path(ec).string()};
        auto* app = &ctx.app;
        auto post = ctx.post_to_main;
        auto on_second = on_second_;
        // The callback copies the app pointer, post and on_second rather than capturing this. It
        // hands each second start's arguments to post, and on_second runs only in the posted task.
        auto claimed = SingleInstance::claim(*dir, self, [app, post, on_second](InstanceArgs a) {
            post([app, on_second, a = std::move(a)]() mutable {
                if (on_second) on_second(*app, std::move(a));
            });
        });
        if (!claimed) return unexpected(claimed.error());
        // An empty claim still lets init succeed; only exit_code tells the caller to stop this
        // start.
        if (!*claimed) {
            ctx.exit_code = 0;  // handed over to the running instance
            return {};
        }
        instance_ = std::move(*claimed);
        return {};
    }

private:
    std::vector<std::string> args_;
    std::function<void(AppHandle&, InstanceArgs)> on_second_;
    std::unique_ptr<SingleInstance> instance_;
};

class WindowStatePlugin final : public Plugin {
public:
    std::string_view name() const override { return "window-state"; }
    Result<void> init(PluginContext& ctx) override {
        file_ = ctx.app.app_data_dir() / std::string(kWindowStateFileName);
        windows_ = ctx.config.windows;
        return {};
    }

    void window_created(Window& window) override {
        WindowStateFile states(file_);
        auto saved = states.get(window.label());
        if (!saved) return;
        const auto* config = find(window.label());
        // A window with no config entry, or with no minimum set, uses 1 as its minimum width and
        // height.
        const int min_width = config != nullptr ? config->min_width.value_or(1) : 1;
        const int min_height = config != nullptr ? config->min_height.value_or(1) : 1;
        WindowGeometry g = window.geometry();
        // The saved size and place on the monitor where the window was, or on the one it opens on.
        const auto area = saved->x && saved->y ? window.work_area_at(*saved->x + saved->width / 2,
                                                                     *saved->y + saved->height / 2)
                                               : window.work_area_at(g.x + g.width / 2, g.y + g.height / 2);
        // With a saved place of x=100, y=50 and a size of 800x600, the work area is looked up at
        // the centre (500, 350). If no area is found, an empty WorkArea is passed. The fitted
        // state then sets the size, sets the place only when both of its coordinates are present,
        // and sets the three window flags.
        const WindowState s = fit_to_area(*saved, area.value_or(WorkArea{}), min_width, min_height);
        g.width = s.width;
        g.height = s.height;
        if (s.x && s.y) {
            g.x = *s.x;
            g.y = *s.y;
        }
        g.maximized = s.maximized;
        g.fullscreen = s.fullscreen;
        g.decorated = s.decorated;
        window.apply_geometry(g);
    }

    void window_closing(Window& window) override {
        WindowStateFile states(file_);
        const WindowGeometry g = window.geometry();
        WindowState s{g.width, g.height, g.x, g.y, g.maximized, g.decorated, g.fullscreen};
        // A maximized or fullscreen window keeps the normal size and place saved before.
        if (g.maximized || g.fullscreen) {
            if (auto before = states.get(window.label())) {
                s.width = before->width;
                s.height = before->height;
                s.x = before->x;
                s.y = before->y;
            }
        }
        // A width or height of zero or below is not saved, so any earlier entry for this label
        // stays in the file.
        if (s.width <= 0 || s.height <= 0) return;
        states.put(window.label(), s);
        // A failed save is only logged, and the window goes on closing.
        if (auto saved = states.save(); !saved) {
            logging::logger("shell::window_state")->warn("cannot save the window state: {}", saved.error());
        }
    }

private:
    // Searches windows_ by label in order; the returned pointer points into windows_ and stays
    // valid only until windows_ changes.
    const WindowConfig* find(const std::string& label) const {
        auto it = std::find_if(windows_.begin(), windows_.end(), [&](const WindowConfig& w) { return w.label == label; });
        return it == windows_.end() ? nullptr : &*it;
    }
    std::filesystem::path file_;
    std::vector<WindowConfig> windows_;
};

class StorePlugin final : public Plugin {
public:
    std::string_view name() const override { return "store"; }
    Result<void> init(PluginContext& ctx) override {
        // The store service gets the data folder and the delayed-post function; save_all on each
        // window close writes every store out.
        service_ = std::make_unique<StoreService>(ctx.app.app_data_dir(), ctx.post_delayed);
        register_store_service(ctx.services, *service_);
        return {};
    }
    void window_closing(Window&) override {
        // service_ is null when init never ran, so the check avoids calling through an empty
        // pointer.
        if (service_) service_->save_all();
    }

private:
    std::unique_ptr<StoreService> service_;
};

class AutostartPlugin final : public Plugin {
public:
    explicit AutostartPlugin(std::vector<std::string> args) : args_(std::move(args)) {}
    std::string_view name() const override { return "autostart"; }
    Result<void> init(PluginContext& ctx) override {
        // The platform entry is built with the launch arguments given to the factory. The service
        // keeps a reference to *autostart_, which lives as long as this plugin.
        autostart_ = make_autostart(desktop_app(ctx.config), args_);
        register_autostart_service(ctx.services, *autostart_);
        return {};
    }

private:
    std::vector<std::string> args_;
    std::unique_ptr<Autostart> autostart_;
};

}  // namespace

Result<void> DeepLinkPlugin::init(PluginContext& ctx) {
    app_ = desktop_app(ctx.config);
    auto* app = &ctx.app;
    // The emit lambda captures the app handle by pointer and discards emit's result, so a failed
    // emit goes unreported.
    links_ = std::make_unique<DeepLinks>(ctx.config.deep_link_schemes, args_,
                                         [app](std::string_view event, const nlohmann::json& payload) {
                                             (void)app->emit(event, payload);
                                         });
    register_deep_link_service(ctx.services, *links_);
    return {};
}

bool DeepLinkPlugin::handle_args(const std::vector<std::string>& args) {
    // Answers false both before init and when the arguments carry no link.
    return links_ != nullptr && links_->handle_args(args);
}

Result<void> DeepLinkPlugin::register_schemes() {
    if (!links_) return unexpected(std::string("the deep-link service is not started"));
    // An empty executable path, as current_exe may return, stops registration before any scheme is
    // written.
    if (app_.exe.empty()) return unexpected(std::string("cannot find the executable of this process"));
    return register_url_schemes(app_, links_->schemes());
}

std::unique_ptr<Plugin> single_instance_plugin(std::vector<std::string> args,
                                               std::function<void(AppHandle&, InstanceArgs)> on_second_start) {
    return std::make_unique<SingleInstancePlugin>(std::move(args), std::move(on_second_start));
}
std::unique_ptr<Plugin> window_state_plugin() { return std::make_unique<WindowStatePlugin>(); }
std::unique_ptr<Plugin> store_plugin() { return std::make_unique<StorePlugin>(); }
std::unique_ptr<Plugin> autostart_plugin(std::vector<std::string> launch_args) {
    return std::make_unique<AutostartPlugin>(std::move(launch_args));
}

}  // namespace shell
