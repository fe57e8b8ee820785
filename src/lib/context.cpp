/*
 * Turns the built-in configuration into the shell's Context. It copies the package name, version
 * and identifier, only the windows marked create, the deep-link schemes and the assets, plus the
 * icon when there is one. The access check holds the configuration through a shared pointer, so it
 * stays valid after build_app_context returns.
 */
#include "src/lib/context.hpp"

#include "config/app_context.hpp"

namespace tevrasol::lib {
namespace {

// Copies fields one to one. The minimum size and background colour are set only when configured;
// otherwise they keep the shell's defaults.
shell::WindowConfig to_shell(const config::WindowConfig& w) {
    shell::WindowConfig s;
    s.label = w.label;
    s.title = w.title;
    s.url = w.url;
    s.width = w.inner_size.width;
    s.height = w.inner_size.height;
    if (w.min_inner_size) {
        s.min_width = w.min_inner_size->width;
        s.min_height = w.min_inner_size->height;
    }
    s.center = w.center;
    s.visible = w.visible;
    s.decorations = w.decorations;
    s.resizable = w.resizable;
    s.focus = w.focus;
    if (w.background_color) {
        s.background = shell::Rgba{w.background_color->r, w.background_color->g, w.background_color->b,
                                   w.background_color->a};
    }
    s.zoom_hotkeys = w.zoom_hotkeys_enabled;
    s.drag_drop = w.drag_drop_enabled;
    s.incognito = w.incognito;
    return s;
}

}  // namespace

shell::Context build_app_context() {
    auto app = std::make_shared<const config::AppContext>(config::build_app_context());
    shell::Context ctx;
    ctx.config.product_name = app->package.name;
    ctx.config.version = app->package.version.to_string();
    ctx.config.identifier = app->config.identifier;
    for (const auto& w : app->config.windows) {
        if (w.create) ctx.config.windows.push_back(to_shell(w));
    }
    ctx.config.deep_link_schemes = app->config.deep_link.desktop_schemes;
    ctx.assets = app->assets;
    if (app->default_window_icon) {
        ctx.default_icon = shell::Image{app->default_window_icon->width, app->default_window_icon->height,
                                        app->default_window_icon->rgba};
    }
    // Capturing app by shared_ptr keeps the configuration alive as long as this function object,
    // and the call origin is mapped onto the access checker's Caller.
    ctx.access = [app](std::string_view operation, const shell::CallOrigin& origin, const nlohmann::json& args) {
        return app->access.check(operation, shell::Caller{origin.window_label, origin.local_page}, args);
    };
    return ctx;
}

}  // namespace tevrasol::lib
