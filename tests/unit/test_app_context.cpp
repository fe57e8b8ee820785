// The built-in configuration: the main window, the program's identity, its icons, the
// embedded asset table and the context built from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "config/build_settings.hpp"
#include "config/embedded_assets.hpp"

namespace {

using shell::Caller;

// Empty argument object for access checks on operations that take no arguments.
const nlohmann::json no_args = nlohmann::json::object();
// Caller with the main window's label and its flag set; the built context's access table must
// grant app.version to it below.
const Caller main_page{"main", true};

TEST(Configuration, MainWindowAndIdentity) {
    auto config = tevrasol::config::configuration();
    // The built-in configuration declares exactly one window. The ASSERT below stops the test
    // before w is dereferenced if the label lookup yields null.
    ASSERT_EQ(config.windows.size(), 1u);
    const auto* w = config.window("main");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->title, "Tevrasol");
    EXPECT_EQ(w->url, "index.html");
    EXPECT_EQ(w->inner_size, (tevrasol::config::Size{1280, 800}));
    EXPECT_EQ(w->min_inner_size, (tevrasol::config::Size{960, 640}));
    // max_inner_size converts to false, so no upper size bound is configured; the minimum of 960 x
    // 640 sits below the initial 1280 x 800.
    EXPECT_FALSE(w->max_inner_size);
    EXPECT_TRUE(w->center);
    // The window starts hidden and without native decorations, over a fully opaque (alpha 255)
    // dark background.
    EXPECT_FALSE(w->visible);
    EXPECT_FALSE(w->decorations);
    EXPECT_EQ(w->background_color, (tevrasol::config::Rgba{10, 10, 10, 255}));
    EXPECT_FALSE(w->incognito);
    EXPECT_FALSE(w->zoom_hotkeys_enabled);
    EXPECT_TRUE(w->drag_drop_enabled);

    EXPECT_EQ(config.product_name, "Tevrasol");
    EXPECT_EQ(config.version, "0.2.0");
    EXPECT_EQ(config.deep_link.desktop_schemes, std::vector<std::string>{"tevrasol"});
    // Neither a content security policy nor any asset protocol scope is configured.
    EXPECT_FALSE(config.security.content_security_policy);
    EXPECT_TRUE(config.security.asset_protocol_scope.empty());
    EXPECT_TRUE(config.updater.require_signed_version);
    // The one expected endpoint is read from the build settings, so this check holds for whatever
    // manifest URL the build uses.
    EXPECT_EQ(config.updater.endpoints, std::vector<std::string>{std::string(tevrasol::build::update_manifest_url)});
    // Five installer icons, separate from the six runtime icon sizes checked in IconSetDecodes.
    EXPECT_EQ(config.installer_icons.size(), 5u);

    auto package = tevrasol::config::package_info();
    // The package version must print the same text as the configuration's version string.
    EXPECT_EQ(package.version.to_string(), "0.2.0");
    EXPECT_EQ(package.name, "Tevrasol");
    EXPECT_EQ(package.crate_name, "tevrasol");
    // Three lower-case dot-separated labels.
    const std::string id(tevrasol::config::application_identifier);
    // Two dots give three labels. Only A-Z is rejected, so digits and other characters are not
    // checked here.
    EXPECT_EQ(std::count(id.begin(), id.end(), '.'), 2);
    EXPECT_TRUE(std::none_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
}

TEST(Configuration, IconSetDecodes) {
    auto icons = tevrasol::config::icon_set();
    std::vector<int> sizes;
    for (const auto& i : icons) sizes.push_back(i.size);
    // The comparison is order-sensitive: icon_set must list its sizes in ascending order.
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
    for (int size : {16, 24, 32, 48, 64, 256}) {
        auto image = tevrasol::config::load_window_icon(size);
        ASSERT_TRUE(image) << size;
        EXPECT_EQ(image->width, size);
        EXPECT_EQ(image->height, size);
        // Pixels are packed RGBA at four bytes each; at 256 that is 256 * 256 * 4 = 262144 bytes.
        EXPECT_EQ(image->rgba.size(), static_cast<std::size_t>(size * size * 4));
    }
    // A non-positive size means 32.
    EXPECT_EQ(tevrasol::config::load_window_icon(0)->width, 32);
    // Corners are transparent (rounded square), the centre is opaque.
    auto icon = tevrasol::config::load_window_icon(64);
    EXPECT_EQ(icon->rgba[3], 0);
    // Byte 3 above is the top-left pixel's alpha. Here (32 * 64 + 32) * 4 + 3 = 8323 is the alpha
    // byte of the pixel at row 32, column 32 of the 64-wide image.
    EXPECT_EQ(icon->rgba[(32 * 64 + 32) * 4 + 3], 255);
}

TEST(EmbeddedAssets, BuiltInTable) {
    // Wraps the table compiled into the program, so these checks cover the shipped assets.
    shell::EmbeddedAssets assets(tevrasol::config::embedded_asset_table());
    auto page = assets.get("/index.html");
    ASSERT_TRUE(page);
    EXPECT_NE(page->bytes.find("<title>Tevrasol</title>"), std::string::npos);
    auto logo = assets.get("/tevrasol.svg");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->content_type, "image/svg+xml");
    EXPECT_NE(logo->bytes.find("viewBox=\"0 0 100 100\""), std::string::npos);
    // Each listed path must resolve to itself rather than to a fallback page. The ASSERT on load
    // then needs both levels true: no decode error, and an entry actually found.
    for (const auto& path : assets.paths()) {
        ASSERT_EQ(assets.resolve(path)->path, path);
        auto r = assets.load(path);
        ASSERT_TRUE(r && *r) << path;
        if (path.ends_with(".wasm")) {
            EXPECT_EQ((*r)->content_type, "application/wasm");
        }
    }
    for (const auto& hash : assets.script_hashes()) {
        // 53 characters: 8 for the 'sha256- prefix, 44 base64 characters for a 32-byte digest, and
        // 1 closing quote.
        EXPECT_EQ(hash.size(), 53u) << hash;
        EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("'")) << hash;
    }
}

TEST(AppContext, Builds) {
    auto context = tevrasol::config::build_app_context();
    ASSERT_TRUE(context.default_window_icon);
    // The default icon is the 32-pixel image, and icons holds all six sizes that icon_set lists.
    EXPECT_EQ(context.default_window_icon->width, 32);
    EXPECT_EQ(context.icons.size(), 6u);
    ASSERT_TRUE(context.assets);
    EXPECT_FALSE(context.assets->paths().empty());
    EXPECT_TRUE(context.access.check("app.version", main_page, no_args));
    // Package version and configuration version must agree as text.
    EXPECT_EQ(context.package.version.to_string(), context.config.version);
}

}  // namespace
