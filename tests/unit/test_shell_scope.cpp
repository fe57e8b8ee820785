// The local-file scope, the per-user folders and the page's log records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/core/bridge/bridge_script.hpp"
#include "shell/core/bridge/file_scope.hpp"
#include "shell/core/base/logging.hpp"
#include "shell/core/services/logging_plugin.hpp"
#include "shell/core/platform/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using tevrasol::testing::TempDir;

namespace {

// Each segment percent-encoded, as the page's convertFileSrc does.
std::string url_path(const fs::path& p) {
    std::string out;
    // relative_path drops the root, so every component after it gets a leading slash: /tmp/x/my
    // game becomes /tmp/x/my%20game.
    for (const auto& part : p.relative_path()) {
        out += '/';
        for (unsigned char c : part.string()) {
            // Only letters, digits, -, _ and . pass unescaped; a space becomes %20 and # becomes
            // %23.
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
                out += static_cast<char>(c);
            } else {
                // Room for the percent sign, two hex digits and the terminating NUL.
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", c);
                out += buf;
            }
        }
    }
    return out;
}

struct ScopeFixture : ::testing::Test {
    TempDir tmp;
    fs::path game, other;
    shell::FileScope scope;

    void SetUp() override {
        // The space in "my game" means every URL into this folder carries an escape.
        game = tmp.path() / "lib" / "my game";
        other = tmp.path() / "lib" / "other";
        fs::create_directories(game / "sub");
        fs::create_directories(other);
        std::ofstream(game / "cover #1.png") << "x";
        std::ofstream(game / "sub" / "deep.png") << "x";
        std::ofstream(other / "secret.png") << "x";
        // out.png sits in the allowed folder but points outside; in.png sits outside and points
        // in.
        fs::create_symlink(other / "secret.png", game / "out.png");
        fs::create_symlink(game / "cover #1.png", other / "in.png");
        // Only game is allowed; its sub folder and the other folder are not.
        scope.allow_directory(game);
    }
};

}  // namespace

TEST_F(ScopeFixture, ServesFilesDirectlyInsideAnAllowedFolder) {
    // The answer is the canonical path on disk, decoded from the URL.
    auto r = scope.resolve(url_path(game / "cover #1.png"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, fs::canonical(game / "cover #1.png"));
}

TEST_F(ScopeFixture, RefusesEverythingElse) {
    const std::string g = url_path(game);
    // Every form that would reach anything other than a file directly inside game is refused. That
    // covers dot or empty segments, escaped separators, links in either direction, bad escapes,
    // NUL, the folder itself and a path that is not absolute.
    const std::string cases[] = {
        url_path(game / "sub" / "deep.png"),          // sub-folder
        g + "/../other/secret.png",                   // parent segment
        g + "/%2E%2E/other/secret.png",               // encoded parent segment
        g + "/..%2Fother%2Fsecret.png",               // encoded separators
        g + "/sub%2Fdeep.png",                        // encoded separator into a sub-folder
        g + "/./cover%20%231.png",                    // dot segment
        g + "//cover%20%231.png",                     // empty segment
        g + "/out.png",                               // link leading outside
        url_path(other / "in.png"),                   // link from outside leading in
        url_path(other / "secret.png"),               // folder never allowed
        g + "/cover%2",                               // malformed escape
        g + "/cover%00.png",                          // NUL
        g,                                            // the folder itself
        "relative/path.png",
    };
    for (const auto& c : cases) EXPECT_FALSE(scope.resolve(c).has_value()) << c;
}

TEST_F(ScopeFixture, AllowingIsNotRecursiveButAddsFolders) {
    // Allowing sub adds it as a folder of its own; allowing game did not already cover it.
    scope.allow_directory(game / "sub");
    EXPECT_TRUE(scope.resolve(url_path(game / "sub" / "deep.png")).has_value());
    scope.allow_directory(game / "sub" / "..");  // same folder, normalised
    // game/sub/.. normalises to game, so it adds nothing and other stays closed.
    EXPECT_FALSE(scope.resolve(url_path(other / "secret.png")).has_value());
}

TEST(Paths, FollowXdgAndHome) {
    TempDir tmp;
    const char* old_data = std::getenv("XDG_DATA_HOME");
    // The old value is copied, because later setenv calls may overwrite the storage that getenv
    // returned.
    std::string saved = old_data ? old_data : "";
    ::setenv("XDG_DATA_HOME", (tmp.path() / "d").c_str(), 1);
    // An absolute XDG_DATA_HOME is the base, with the app id folder and logs under it.
    EXPECT_EQ(shell::paths::app_log_dir("a.b.c"), tmp.path() / "d" / "a.b.c" / "logs");
    ::setenv("XDG_DATA_HOME", "relative", 1);  // ignored: not absolute
    // A relative value falls back to .local/share under the home folder.
    EXPECT_EQ(shell::paths::app_data_dir("a.b.c"), shell::paths::home_dir() / ".local/share/a.b.c");
    // Restores the environment so later tests see what the run started with.
    if (old_data) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

TEST(PageLog, RecordsCarryTheWebviewTargetAndLocation) {
    auto sink = std::make_shared<shell::logging::MemorySink>();
    // The memory sink gathers every line written while it is an output.
    shell::logging::add_output(sink);
    EXPECT_TRUE(shell::write_page_record({{"level", "error"}, {"message", "boom"}, {"location", "AppRoot"}}));
    EXPECT_TRUE(shell::write_page_record({{"level", "info"}, {"message", "hello"}}));
    // debug is accepted but leaves no line, as the count of two below shows.
    EXPECT_TRUE(shell::write_page_record({{"level", "debug"}, {"message", "dropped"}}));
    // An unknown level or a missing message is refused.
    EXPECT_FALSE(shell::write_page_record({{"level", "loud"}, {"message", "x"}}));
    EXPECT_FALSE(shell::write_page_record({{"level", "info"}}));
    // The sink is removed before reading, so no later logging adds lines.
    shell::logging::remove_output(sink);
    auto lines = sink->lines();
    ASSERT_EQ(lines.size(), 2u);
    // A location is appended to the webview target after ::.
    EXPECT_NE(lines[0].find("[webview::AppRoot][ERROR] boom\n"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("[webview][INFO] hello\n"), std::string::npos) << lines[1];
}

TEST(BridgeScript, EventScriptQuotesTheName) {
    // The name is quoted with its quote escaped, and the payload null goes in as written; the
    // window check makes the script do nothing when the bridge object is absent.
    EXPECT_EQ(shell::event_script("a\"b", "null"), "window.__TEVRASOL__&&window.__TEVRASOL__.__emit(\"a\\\"b\",null);");
    EXPECT_NE(shell::bridge_script("tok123").find("\"tok123\""), std::string::npos);
}
