#include "src/lib/context.hpp"

#include <array>
#include <string_view>

#include "config/build_settings.hpp"

namespace tevrasol::lib {
namespace {

// TODO(config): replaced by the AppContext of config/ (embedded assets, access table, icon).
class BuiltInPage final : public shell::AssetSource {
public:
    std::optional<shell::Asset> get(std::string_view) const override {
        return shell::Asset{R"(<!doctype html><html lang="en" class="dark"><head><meta charset="UTF-8"><title>Tevrasol</title>
<style>html,body{background:#0a0a0a;color:#eee;margin:0;font-family:sans-serif}</style></head>
<body><div id="root">Tevrasol</div></body></html>)",
                            "text/html"};
    }
    std::vector<std::string> paths() const override { return {"/index.html"}; }
    std::vector<std::string> script_hashes() const override { return {}; }
};

shell::Result<void> built_in_access(std::string_view operation, const shell::CallOrigin& origin,
                                    const nlohmann::json&) {
    if (origin.window_label != "main" || !origin.local_page) {
        return shell::unexpected("operation " + std::string(operation) + " not allowed");
    }
    static constexpr std::array<std::string_view, 6> groups{"app.", "window.", "event.", "path.", "log.", "store."};
    for (auto g : groups) {
        if (operation.starts_with(g)) return {};
    }
    return shell::unexpected("operation " + std::string(operation) + " not allowed");
}

}  // namespace

shell::Context build_app_context() {
    shell::Context ctx;
    ctx.config.product_name = "Tevrasol";
    ctx.config.version = std::string(build::version);
    ctx.config.identifier = "com.pandrelt.tevrasol";
    ctx.config.deep_link_schemes = {"tevrasol"};
    shell::WindowConfig main;
    main.label = "main";
    main.title = "Tevrasol";
    main.url = "index.html";
    main.width = 1280;
    main.height = 800;
    main.min_width = 960;
    main.min_height = 640;
    main.center = true;
    main.visible = false;
    main.decorations = false;
    main.background = shell::Rgba{10, 10, 10, 255};
    ctx.config.windows.push_back(main);
    ctx.assets = std::make_shared<BuiltInPage>();
    ctx.access = built_in_access;
    return ctx;
}

}  // namespace tevrasol::lib
