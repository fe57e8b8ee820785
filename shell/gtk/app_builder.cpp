/*
 * Collects plugins and hooks through chained setters, then hands them all to a gtk::Application
 * and starts it in build.
 */
#include "shell/core/bridge/app_builder.hpp"

#include "shell/gtk/application.hpp"

namespace shell {
namespace {

class GtkAppBuilder final : public AppBuilder {
public:
    GtkAppBuilder(int argc, char** argv) : argc_(argc), argv_(argv) {}

    // Plugins accumulate in call order, while each hook setter below replaces any hook set before.
    AppBuilder& plugin(std::unique_ptr<Plugin> plugin) override {
        plugins_.push_back(std::move(plugin));
        return *this;
    }
    AppBuilder& setup(SetupHook hook) override {
        hooks_.setup = std::move(hook);
        return *this;
    }
    AppBuilder& on_window_event(WindowEventHandler handler) override {
        hooks_.window_event = std::move(handler);
        return *this;
    }
    AppBuilder& invoke_handler(CommandHandler handler) override {
        hooks_.command = std::move(handler);
        return *this;
    }

    // The hooks and plugins are moved into the Application, so the builder gives them up on build.
    Result<Built> build(Context context) override {
        auto app = std::make_unique<gtk::Application>(std::move(context), std::move(hooks_), std::move(plugins_),
                                                      argc_, argv_);
        auto started = app->start();
        if (!started) return unexpected(started.error());
        // When start yields a value, the application object is dropped here and only that value is
        // returned, with no application. Otherwise the started application is handed over with no
        // value.
        if (*started) return Built{nullptr, **started};
        return Built{std::move(app), std::nullopt};
    }

private:
    int argc_;
    char** argv_;
    gtk::Hooks hooks_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace

std::unique_ptr<AppBuilder> make_app_builder(int argc, char** argv) {
    return std::make_unique<GtkAppBuilder>(argc, argv);
}

}  // namespace shell
