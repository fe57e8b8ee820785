// The built-in configuration, the main window's access table and the asset source.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <string>

#include "config/app_context.hpp"
#include "config/build_settings.hpp"
#include "config/embedded_assets.hpp"

namespace {

using shell::Caller;
using tevrasol::config::main_window_access_table;

// Shared empty argument object for operations checked without arguments.
const nlohmann::json no_args = nlohmann::json::object();
// The main window's label with its flag set. OnlyMainWindowAndLocalPages shows both parts are
// needed for any grant.
const Caller main_page{"main", true};

TEST(Configuration, MainWindowAndIdentity) {
    auto config = tevrasol::config::configuration();
    // One configured window; the ASSERT stops the test before w is dereferenced if the label
    // lookup yields null.
    ASSERT_EQ(config.windows.size(), 1u);
    const auto* w = config.window("main");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->title, "Tevrasol");
    EXPECT_EQ(w->url, "index.html");
    EXPECT_EQ(w->inner_size, (tevrasol::config::Size{1280, 800}));
    EXPECT_EQ(w->min_inner_size, (tevrasol::config::Size{960, 640}));
    // No maximum size is set, and the minimum of 960 x 640 is below the initial 1280 x 800.
    EXPECT_FALSE(w->max_inner_size);
    EXPECT_TRUE(w->center);
    // Hidden and without native decorations at start; the background colour is fully opaque.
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
    // The expected endpoint comes from the build settings, so this check holds for whatever URL
    // the build uses.
    EXPECT_EQ(config.updater.endpoints, std::vector<std::string>{std::string(tevrasol::build::update_manifest_url)});
    // Five installer icons, separate from the six window icon sizes tested next.
    EXPECT_EQ(config.installer_icons.size(), 5u);

    auto package = tevrasol::config::package_info();
    // Both the package and configuration versions must read 0.2.0.
    EXPECT_EQ(package.version.to_string(), "0.2.0");
    EXPECT_EQ(package.name, "Tevrasol");
    EXPECT_EQ(package.crate_name, "tevrasol");
    // Three lower-case dot-separated labels.
    const std::string id(tevrasol::config::application_identifier);
    // Two dots mean three labels. The check rejects only A-Z, so digits and hyphens go untested.
    EXPECT_EQ(std::count(id.begin(), id.end(), '.'), 2);
    EXPECT_TRUE(std::none_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
}

TEST(Configuration, IconSetDecodes) {
    auto icons = tevrasol::config::icon_set();
    std::vector<int> sizes;
    for (const auto& i : icons) sizes.push_back(i.size);
    // Order matters: the sizes must come back ascending.
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
    for (int size : {16, 24, 32, 48, 64, 256}) {
        auto image = tevrasol::config::load_window_icon(size);
        ASSERT_TRUE(image) << size;
        EXPECT_EQ(image->width, size);
        EXPECT_EQ(image->height, size);
        // Four RGBA bytes per pixel: 16 * 16 * 4 = 1024 bytes for the smallest size.
        EXPECT_EQ(image->rgba.size(), static_cast<std::size_t>(size * size * 4));
    }
    // A non-positive size means 32.
    EXPECT_EQ(tevrasol::config::load_window_icon(0)->width, 32);
    // Corners are transparent (rounded square), the centre is opaque.
    auto icon = tevrasol::config::load_window_icon(64);
    EXPECT_EQ(icon->rgba[3], 0);
    // (32 * 64 + 32) * 4 + 3 = 8323, the alpha byte of the pixel at row 32, column 32. Byte 3
    // above is the top-left pixel's alpha.
    EXPECT_EQ(icon->rgba[(32 * 64 + 32) * 4 + 3], 255);
}

TEST(AccessTable, GrantsTheTableAndNothingElse) {
    auto table = main_window_access_table();
    // The table holds exactly 130 operations, so adding or dropping a grant changes this count.
    EXPECT_EQ(table.operations().size(), 130u);
    const Caller main = main_page;
    // What the web UI calls.
    for (auto op : {"app.version", "event.listen", "event.unlisten", "window.minimize", "window.toggleMaximize",
                    "window.close", "window.isMaximized", "window.startDragging", "window.internalToggleMaximize",
                    "window.setFullscreen", "path.baseDir", "path.join", "store.load", "store.set", "store.entries",
                    "dialog.open", "dialog.save", "process.restart", "updater.check", "updater.downloadAndInstall",
                    "autostart.enable", "autostart.isEnabled", "deepLink.getCurrent", "log.write", "webview.watch",
                    "webview.unwatch", "webview.lastEnd"}) {
        // Each result converts to true when granted; every one of these is granted with an empty
        // argument object.
        EXPECT_TRUE(table.check(op, main, no_args)) << op;
    }
    // Hiding, showing, resizing and creating windows belong to the native side; the page
    // cannot end the process, show message boxes, open files or register schemes.
    for (auto op : {"window.hide", "window.show", "window.setSize", "window.setPosition", "window.create",
                    "window.setTitle", "webview.create", "process.exit", "dialog.message", "dialog.ask",
                    "dialog.confirm", "opener.openPath", "opener.revealItemInDir", "deepLink.register",
                    "deepLink.unregister", "deepLink.isRegistered", "library_list", "", "window.*"}) {
        auto r = table.check(op, main, no_args);
        ASSERT_FALSE(r) << op;
        // Every refusal uses one message shape: the operation, then the window label in quotes. An
        // empty name, the literal text window.* and the command name library_list are refused like
        // any unlisted operation.
        EXPECT_EQ(r.error(), std::string(op) + " not allowed on window \"main\"");
    }
}

TEST(AccessTable, OnlyMainWindowAndLocalPages) {
    auto table = main_window_access_table();
    // Both parts of the caller count. The label must be exactly main: other, main2 and empty all
    // fail. The flag must also be set.
    EXPECT_TRUE(table.check("window.minimize", Caller{"main", true}, no_args));
    EXPECT_FALSE(table.check("window.minimize", Caller{"main", false}, no_args));
    EXPECT_FALSE(table.check("window.minimize", Caller{"other", true}, no_args));
    EXPECT_FALSE(table.check("window.minimize", Caller{"main2", true}, no_args));
    EXPECT_FALSE(table.check("window.minimize", Caller{"", true}, no_args));
    // Even a URL on the site's own origin is refused to a caller whose flag is false.
    EXPECT_FALSE(table.check("opener.openUrl", Caller{"main", false},
                             {{"url", std::string(tevrasol::build::site_origin)}}));

    struct Case {
        std::string_view url;
        bool local;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"app://localhost/index.html", true},
             {"app://localhost", true},
             {"app://localhost/library?x=1", true},
             {"APP://LOCALHOST/", true},
             {"https://127.0.0.1:47801/", false},
             {"http://localhost/", false},
             {"app://localhost.evil.example/", false},
             {"app://localhostx/", false},
             {"app://localhost:1/", false},
             {"app://other/", false},
             {"asset://localhost/%2Ftmp%2Fx.html", false},
             {"about:blank", false},
             {"data:text/html,app://localhost/", false},
             {"", false},
         }) {
        EXPECT_EQ(table.is_local_page(c.url), c.local) << c.url;
    }
}

TEST(AccessTable, OpenerScopeIsTheSiteOnItsScheme) {
    auto table = main_window_access_table();
    // Release builds use the HTTPS origin; the development default is a plain-HTTP loopback server.
    const std::string site(tevrasol::build::site_origin);
    // rfind starting at position 0 can only match at the very start, so it works as a prefix test.
    const bool https = site.rfind("https://", 0) == 0;
    ASSERT_TRUE(https || site.rfind("http://", 0) == 0) << site;
    const std::string scheme = https ? "https://" : "http://";
    const std::string other_scheme = https ? "http://" : "https://";
    // host is the origin with its scheme removed; the cases below rebuild URLs from it.
    const std::string host = site.substr(scheme.size());
    struct Case {
        std::string url;
        bool allowed;
    };
    // Granted: the origin itself, any path or query under it, and the scheme written in capitals.
    // Refused: the other scheme, a host with a suffix, the origin used as user info before @, an
    // added port, or the origin placed in another site's path or query. Also refused: a backslash,
    // a space, non-web schemes and the empty string.
    for (const auto& c : std::vector<Case>{
             {site, true},
             {site + "/", true},
             {site + "/privacy", true},
             {site + "/terms", true},
             {site + "/feedback?version=0.2.0&os=linux", true},
             {site + "/games/some-game", true},
             {(https ? "HTTPS://" : "HTTP://") + host + "/games/x", true},
             {other_scheme + host + "/", false},
             {scheme + host + ".evil.example/", false},
             {scheme + host + "@evil.example/", false},
             {scheme + host + ":1/", false},
             {"https://evil.example/" + site, false},
             {"https://evil.example/?u=" + site, false},
             {site + "\\@evil.example", false},
             {site + "/ x", false},
             {"javascript:alert(1)//" + site, false},
             {"mailto:someone@example.org", false},
             {"", false},
         }) {
        auto r = table.check("opener.openUrl", main_page, {{"url", c.url}});
        // When the outcome differs, the refusal text is printed after the URL to show why.
        EXPECT_EQ(r.has_value(), c.allowed) << c.url << (r ? "" : " -> " + r.error());
    }
    // The scope needs the argument; other windows get no scope check at all.
    EXPECT_FALSE(table.check("opener.openUrl", main_page, no_args));
    EXPECT_FALSE(table.check("opener.openUrl", main_page, {{"url", 5}}));
    EXPECT_FALSE(table.check("opener.openUrl", Caller{"other", true}, {{"url", site}}));
    // A caller whose flag is false is refused even for the site's own origin.
    EXPECT_FALSE(table.check("opener.openUrl", Caller{"main", false}, {{"url", site}}));
}

TEST(GlobMatch, Patterns) {
    EXPECT_TRUE(shell::glob_match("main", "main"));
    EXPECT_FALSE(shell::glob_match("main", "mainx"));
    EXPECT_TRUE(shell::glob_match("a/*", "a/"));
    // * matches any run of characters, including / and ?.
    EXPECT_TRUE(shell::glob_match("a/*", "a/b/c?d"));
    EXPECT_FALSE(shell::glob_match("a/*", "a"));
    // For abcbd: the first * takes a, b matches, the second * takes cb, and d ends the string.
    // With a trailing e the pattern cannot reach the end.
    EXPECT_TRUE(shell::glob_match("*b*d", "abcbd"));
    EXPECT_FALSE(shell::glob_match("*b*d", "abcbde"));
    // A lone * also matches the empty string.
    EXPECT_TRUE(shell::glob_match("*", ""));
}

TEST(AssetRequestPath, Normalises) {
    struct Case {
        std::string_view in, out;
    };
    // Cases: an empty path or root becomes /index.html. One trailing slash is dropped, but of two
    // only the last. Query and fragment are cut. Valid escapes decode, even %2F into a real slash
    // and a multi-byte UTF-8 sequence. Malformed or truncated escapes stay literal.
    for (const auto& c : std::initializer_list<Case>{
             {"", "/index.html"},
             {"/", "/index.html"},
             {"/index.html", "/index.html"},
             {"/library", "/library"},
             {"/library/", "/library"},
             {"/library//", "/library/"},
             {"/assets/a.js?v=1", "/assets/a.js"},
             {"/?x=1", "/index.html"},
             {"/a%20b.png", "/a b.png"},
             {"/%E2%9C%93", "/\xE2\x9C\x93"},
             {"/a%2Fb", "/a/b"},
             {"/bad%zz", "/bad%zz"},
             {"/end%4", "/end%4"},
             {"/end%", "/end%"},
             {"/x#frag", "/x"},
         }) {
        EXPECT_EQ(shell::asset_request_path(c.in), c.out) << c.in;
    }
}

TEST(AssetScriptHash, IsACspSourceExpression) {
    // The empty-input expectation pins the exact text, quotes and padding included.
    EXPECT_EQ(shell::csp_script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    // 53 = 8 for 'sha256- + 44 base64 characters for 32 bytes + 1 closing quote.
    EXPECT_EQ(shell::csp_script_hash("console.log(1)").size(), 53u);
}

TEST(AssetContentType, ByExtension) {
    EXPECT_EQ(shell::asset_content_type("/index.html"), "text/html");
    EXPECT_EQ(shell::asset_content_type("/assets/index-x.js"), "text/javascript");
    EXPECT_EQ(shell::asset_content_type("/assets/index-x.css"), "text/css");
    EXPECT_EQ(shell::asset_content_type("/tevrasol.svg"), "image/svg+xml");
    EXPECT_EQ(shell::asset_content_type("/images/maintenance.png"), "image/png");
    EXPECT_EQ(shell::asset_content_type("/ruffle/826bb0938097485a2c9d.wasm"), "application/wasm");
    EXPECT_EQ(shell::asset_content_type("/assets/f.woff2"), "font/woff2");
    // The last extension decides, so .map means JSON even after .js; a name with no known
    // extension gets octet-stream.
    EXPECT_EQ(shell::asset_content_type("/ruffle/ruffle.js.map"), "application/json");
    EXPECT_EQ(shell::asset_content_type("/LICENSE"), "application/octet-stream");
}

TEST(AssetImmutable, WhenTheNameCarriesAContentHash) {
    const std::pair<const char*, bool> cases[] = {
        {"/assets/index-CezIOP9B.js", true},
        {"/assets/instrument-sans-latin-wght-normal-BbzFLZTg.woff2", true},
        {"/ruffle/core.ruffle.c80159b526e567babaf5.js", true},
        {"/ruffle/826bb0938097485a2c9d.wasm", true},
        {"/index.html", false},
        {"/ruffle/ruffle.js", false},
        {"/tevrasol.svg", false},
        {"/images/maintenance.png", false},
        {"/assets/index-abcdefgh.js", false},   // one case, no digit: a word, not a hash
        {"/assets/index-C1.js", false},         // too short
        {"/assets/a-CezIOP9B", false},          // no extension
        {"/ruffle/ruffle.js.map", false},
        {"/assets/index-Cez%20OP9B.js", false},
    };
    // Per these cases, a mixed-case tag with a digit, or a lowercase one with digits, marks a
    // hashed name. A one-case word without digits, a short tag, a missing extension or a percent
    // sign in the tag do not.
    for (const auto& [path, immutable] : cases) EXPECT_EQ(shell::asset_is_immutable(path), immutable) << path;
}

// A small table of real brotli streams.
struct FakeTable {
    // Storage for the compressed streams that entries point into.
    std::vector<std::string> streams;
    std::vector<shell::EmbeddedAsset> entries;
    std::array<std::string_view, 1> hashes{"'sha256-x'"};

    using Files = std::vector<std::pair<std::string_view, std::string>>;
    explicit FakeTable(Files files) {
        // Reserving first means push_back never reallocates, so the pointers stored in entries
        // stay valid.
        streams.reserve(files.size());
        for (auto& [path, content] : files) {
            std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
            // In: buffer capacity; out: bytes the encoder wrote.
            std::size_t size = out.size();
            BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, content.size(),
                                  reinterpret_cast<const uint8_t*>(content.data()), &size,
                                  reinterpret_cast<uint8_t*>(out.data()));
            out.resize(size);
            streams.push_back(out);
            // Fields: path, compressed data, compressed size, decoded size; the last is what
            // loading compares against.
            entries.push_back({path, reinterpret_cast<const unsigned char*>(streams.back().data()), size, content.size()});
        }
    }
    shell::AssetTable table() const { return {entries, hashes}; }
};

const std::string& body(const shell::Asset& a) { return a.bytes; }

TEST(EmbeddedAssets, LookupWithFallbacks) {
    FakeTable fake({{"/index.html", "page"},
                    {"/about.html", "about"},
                    {"/docs/index.html", "docs"},
                    {"/ruffle/core.wasm", std::string(100000, 'w')},
                    {"/Case.js", "case"}});
    shell::EmbeddedAssets assets(fake.table());
    struct Case {
        std::string_view uri, path, body, type;
    };
    // An exact path wins, case-sensitively. /about finds /about.html, and /docs/ finds
    // /docs/index.html. Every other miss falls back to /index.html, including /case.js.
    for (const auto& c : std::initializer_list<Case>{
             {"/", "/index.html", "page", "text/html"},
             {"/index.html", "/index.html", "page", "text/html"},
             {"/library", "/index.html", "page", "text/html"},
             {"/about", "/about.html", "about", "text/html"},
             {"/docs/", "/docs/index.html", "docs", "text/html"},
             {"/Case.js", "/Case.js", "case", "text/javascript"},
             {"/case.js", "/index.html", "page", "text/html"},
             {"/ruffle/core.wasm?x", "/ruffle/core.wasm", "", "application/wasm"},
         }) {
        auto path = shell::asset_request_path(c.uri);
        const auto* entry = assets.resolve(path);
        ASSERT_NE(entry, nullptr) << c.uri;
        EXPECT_EQ(entry->path, c.path) << c.uri;
        auto r = assets.get(path);
        ASSERT_TRUE(r) << c.uri;
        EXPECT_EQ(r->content_type, c.type) << c.uri;
        if (!c.body.empty()) {
            EXPECT_EQ(body(*r), c.body) << c.uri;
        }
    }
    // Its case row leaves the body blank, so the 100000-byte wasm body is only checked by size.
    EXPECT_EQ(assets.get("/ruffle/core.wasm")->bytes.size(), 100000u);
    EXPECT_EQ(assets.paths().size(), 5u);
    EXPECT_EQ(assets.script_hashes(), std::vector<std::string>{"'sha256-x'"});
}

TEST(EmbeddedAssets, NoPageAndCorruptStreams) {
    // No /index.html entry, so a miss has no page to fall back to.
    FakeTable fake(FakeTable::Files{{"/a.js", "a"}});
    shell::EmbeddedAssets assets(fake.table());
    EXPECT_FALSE(assets.get("/nothing"));
    // Outer success with an empty inner value means not found, unlike the error result a corrupt
    // stream gives below.
    auto missing = assets.load("/nothing");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    static const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff, 0x00};
    // The first entry is not brotli; the second is a valid stream of one byte declared as 5.
    std::array<shell::EmbeddedAsset, 2> entries{{{"/index.html", junk, sizeof junk, 10},
                                                 {"/short.html", fake.entries[0].data, fake.entries[0].size, 5}}};
    shell::EmbeddedAssets corrupt({entries, {}});
    auto r = corrupt.load("/index.html");
    ASSERT_FALSE(r);
    // The error text is the path, a colon and the cause.
    EXPECT_EQ(r.error(), "/index.html: corrupt brotli stream");
    EXPECT_FALSE(corrupt.load("/short.html"));
    // The protocol's view: a corrupt stream answers nothing (and is logged).
    EXPECT_FALSE(corrupt.get("/index.html"));
}

TEST(EmbeddedAssets, BuiltInTable) {
    // The compiled-in table, so these checks cover every shipped asset.
    shell::EmbeddedAssets assets(tevrasol::config::embedded_asset_table());
    auto page = assets.get("/index.html");
    ASSERT_TRUE(page);
    EXPECT_NE(page->bytes.find("<title>Tevrasol</title>"), std::string::npos);
    auto logo = assets.get("/tevrasol.svg");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->content_type, "image/svg+xml");
    EXPECT_NE(logo->bytes.find("viewBox=\"0 0 100 100\""), std::string::npos);
    for (const auto& path : assets.paths()) {
        // Each listed path must resolve to itself, not to a fallback page, and decode without
        // error.
        ASSERT_EQ(assets.resolve(path)->path, path);
        auto r = assets.load(path);
        ASSERT_TRUE(r && *r) << path;
        if (path.ends_with(".wasm")) {
            EXPECT_EQ((*r)->content_type, "application/wasm");
        }
    }
    for (const auto& hash : assets.script_hashes()) {
        // Every script hash has the 53-character sha256 source form.
        EXPECT_EQ(hash.size(), 53u) << hash;
        EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("'")) << hash;
    }
}

TEST(AppContext, Builds) {
    auto context = tevrasol::config::build_app_context();
    ASSERT_TRUE(context.default_window_icon);
    // The default icon is the 32-pixel image; the six icons match icon_set.
    EXPECT_EQ(context.default_window_icon->width, 32);
    EXPECT_EQ(context.icons.size(), 6u);
    ASSERT_TRUE(context.assets);
    EXPECT_FALSE(context.assets->paths().empty());
    // The assembled context carries the access table, which grants app.version to the main page
    // with no arguments.
    EXPECT_TRUE(context.access.check("app.version", main_page, no_args));
    EXPECT_EQ(context.package.version.to_string(), context.config.version);
}

}  // namespace
