// The main window's access table (the operations it grants, which pages count as the app's
// own, the opener's scope) and the glob patterns the table is written in.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "config/build_settings.hpp"
#include "shell/core/bridge/access_table.hpp"

namespace {

using shell::Caller;
using tevrasol::config::main_window_access_table;

// Empty arguments for checks whose outcome does not depend on them.
const nlohmann::json no_args = nlohmann::json::object();
// The second field is the local-page flag; the tests below show that a false value is refused.
const Caller main_page{"main", true};

TEST(AccessTable, GrantsTheTableAndNothingElse) {
    auto table = main_window_access_table();
    // The size is pinned, so adding or removing any operation means updating this count.
    EXPECT_EQ(table.operations().size(), 130u);
    const Caller main = main_page;
    // What the web UI calls.
    for (auto op : {"app.version", "event.listen", "event.unlisten", "window.minimize", "window.toggleMaximize",
                    "window.close", "window.isMaximized", "window.startDragging", "window.internalToggleMaximize",
                    "window.setFullscreen", "path.baseDir", "path.join", "store.load", "store.set", "store.entries",
                    "dialog.open", "dialog.save", "process.restart", "updater.check", "updater.downloadAndInstall",
                    "autostart.enable", "autostart.isEnabled", "deepLink.getCurrent", "log.write", "webview.watch",
                    "webview.unwatch", "webview.lastEnd"}) {
        EXPECT_TRUE(table.check(op, main, no_args)) << op;
    }
    // Hiding, showing, resizing and creating windows belong to the native side; the page
    // cannot end the process, show message boxes, open files or register schemes.
    for (auto op : {"window.hide", "window.show", "window.setSize", "window.setPosition", "window.create",
                    "window.setTitle", "webview.create", "process.exit", "dialog.message", "dialog.ask",
                    "dialog.confirm", "opener.openPath", "opener.revealItemInDir", "deepLink.register",
                    "deepLink.unregister", "deepLink.isRegistered", "library_list", "", "window.*"}) {
        // Each refusal must carry the exact text naming the operation and the window. The empty
        // name and the literal "window.*" are refused like any unknown name.
        auto r = table.check(op, main, no_args);
        ASSERT_FALSE(r) << op;
        EXPECT_EQ(r.error(), std::string(op) + " not allowed on window \"main\"");
    }
}

// Access needs both the exact label "main", not "main2" or empty, and a local page. Passing the
// site URL does not help a caller on a non-local page.
TEST(AccessTable, OnlyMainWindowAndLocalPages) {
    auto table = main_window_access_table();
    EXPECT_TRUE(table.check("window.minimize", Caller{"main", true}, no_args));
    EXPECT_FALSE(table.check("window.minimize", Caller{"main", false}, no_args));
    EXPECT_FALSE(table.check("window.minimize", Caller{"other", true}, no_args));
    EXPECT_FALSE(table.check("window.minimize", Caller{"main2", true}, no_args));
    EXPECT_FALSE(table.check("window.minimize", Caller{"", true}, no_args));
    EXPECT_FALSE(table.check("opener.openUrl", Caller{"main", false},
                             {{"url", std::string(tevrasol::build::site_origin)}}));

    struct Case {
        std::string_view url;
        bool local;
    };
    // Only scheme app with host localhost and no port counts as local, in any letter case. Longer
    // hosts, other hosts, other schemes and URLs that merely contain the origin do not.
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
    const bool https = site.rfind("https://", 0) == 0;
    ASSERT_TRUE(https || site.rfind("http://", 0) == 0) << site;
    const std::string scheme = https ? "https://" : "http://";
    const std::string other_scheme = https ? "http://" : "https://";
    const std::string host = site.substr(scheme.size());
    struct Case {
        std::string url;
        bool allowed;
    };
    // Only the site's own origin passes, with any path or query and the scheme in any case. The
    // other scheme, extra host text, userinfo, a port, the site inside another URL, a backslash, a
    // space, other schemes and empty text all fail.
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
        EXPECT_EQ(r.has_value(), c.allowed) << c.url << (r ? "" : " -> " + r.error());
    }
    // The scope needs the argument; other windows get no scope check at all.
    EXPECT_FALSE(table.check("opener.openUrl", main_page, no_args));
    // A url that is not a string fails too. Callers that are not main or not on a local page are
    // refused before any scope check.
    EXPECT_FALSE(table.check("opener.openUrl", main_page, {{"url", 5}}));
    EXPECT_FALSE(table.check("opener.openUrl", Caller{"other", true}, {{"url", site}}));
    EXPECT_FALSE(table.check("opener.openUrl", Caller{"main", false}, {{"url", site}}));
}

// '*' matches any run of characters, including none, slashes and '?'. The pattern must cover the
// whole text, so "main" rejects "mainx" and "*b*d" rejects a trailing "e".
TEST(GlobMatch, Patterns) {
    EXPECT_TRUE(shell::glob_match("main", "main"));
    EXPECT_FALSE(shell::glob_match("main", "mainx"));
    EXPECT_TRUE(shell::glob_match("a/*", "a/"));
    EXPECT_TRUE(shell::glob_match("a/*", "a/b/c?d"));
    EXPECT_FALSE(shell::glob_match("a/*", "a"));
    EXPECT_TRUE(shell::glob_match("*b*d", "abcbd"));
    EXPECT_FALSE(shell::glob_match("*b*d", "abcbde"));
    EXPECT_TRUE(shell::glob_match("*", ""));
}

}  // namespace
