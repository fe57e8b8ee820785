// Moving the library onto other kinds of disk: a case-insensitive exFAT file system, a full one,
// and out of a folder the user cannot write. A move either takes every game or leaves the
// library whole where it was, and its error names the game and the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "src/library/move.hpp"
#include "tests/support/files.hpp"
#include "tests/support/filesystems.hpp"
#include "tests/support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;
using tevrasol::testing::names_in;
using tevrasol::testing::read_file;
using tevrasol::testing::tree_snapshot;
using tevrasol::testing::write_file;

namespace {

struct LibraryMove : ::testing::Test {
    tevrasol::testing::TempDir tmp;
    fs::path lib = tmp.path() / "lib";
    tevrasol::library::DownloadState downloads;

    // A complete game: its record, its SWF file and any further files.
    void game(const std::string& id, const std::map<std::string, std::string>& files = {}) {
        const std::string swf = "FWS " + id;
        write_file(lib / id / "game.json",
                   json{{"id", id}, {"source", "local"}, {"title", id}, {"size", swf.size()}}.dump());
        write_file(lib / id / "game.swf", swf);
        for (const auto& [name, bytes] : files) write_file(lib / id / name, bytes);
    }
    shell::Result<std::uint32_t, std::string> move(const fs::path& to) {
        return tevrasol::library::library_move(downloads, lib.string(), to.string());
    }
};

}  // namespace

// A game the exFAT target cannot hold as it is stops the move; the games moved before it come
// back, so the library stays whole in the source, and the error names the game and the file.
TEST_F(LibraryMove, OntoExfatAGameItCannotHoldLeavesTheLibraryWhole) {
    tevrasol::testing::ExfatImage fat(tmp.path() / "fat");
    if (!fat.mounted()) GTEST_SKIP() << "no exFAT file system: " << fat.why_not();
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        std::vector<std::string> named;  // the error names one of these
    };
    const Case cases[] = {
        {"two names differing in case",
         {{"Notes.txt", "mine"}, {"notes.txt", "other"}},
         {"Notes.txt", "notes.txt"}},
        {"two folders differing in case", {{"Saves/a", "1"}, {"saves/b", "2"}}, {"Saves", "saves"}},
        {"a name exFAT refuses", {{"save:1.sol", "slot"}}, {"save:1.sol"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(lib);
        game("first");
        game("second");
        game("odd", c.files);
        game("zlast");
        const auto before = tree_snapshot(lib);
        const fs::path to = fat.path() / ("lib" + std::to_string(round++));

        const auto moved = move(to);
        ASSERT_FALSE(moved);
        EXPECT_NE(moved.error().find("odd"), std::string::npos) << moved.error();
        bool names_file = false;
        for (const auto& name : c.named)
            names_file = names_file || moved.error().find(name) != std::string::npos;
        EXPECT_TRUE(names_file) << moved.error();
        EXPECT_EQ(tree_snapshot(lib), before);
        EXPECT_EQ(names_in(to), std::vector<std::string>{});
    }
}

// Onto another file system every file is copied as it is, a link that leads nowhere as a link.
TEST_F(LibraryMove, ToAnotherFileSystemKeepsDanglingLinks) {
    tevrasol::testing::SmallTmpfs other(tmp.path() / "other", "4m");
    if (!other.mounted()) GTEST_SKIP() << "no second file system: " << other.why_not();
    game("g", {{"sub/deep", "d"}});
    fs::create_symlink("old-save.sol", lib / "g" / "last-save");
    fs::create_symlink("game.swf", lib / "g" / "start.swf");
    const auto before = tree_snapshot(lib / "g");

    const auto moved = move(other.path() / "lib");
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, 1u);
    EXPECT_FALSE(fs::exists(lib / "g"));
    auto after = tree_snapshot(other.path() / "lib" / "g");
    // A link to a file of the game is copied as that file.
    EXPECT_EQ(after["start.swf"], "FWS g");
    after["start.swf"] = "-> game.swf";
    EXPECT_EQ(after, before);
}

// A target that fills up part-way: the games moved before come back.
TEST_F(LibraryMove, FullTargetMovesEveryGameBack) {
    tevrasol::testing::SmallTmpfs tiny(tmp.path() / "tiny", "1m");
    if (!tiny.mounted()) GTEST_SKIP() << "no small file system: " << tiny.why_not();
    game("a-small");
    game("b-small");
    game("big", {{"music.mp3", std::string(2 << 20, 'm')}});
    game("z-small");
    const auto before = tree_snapshot(lib);

    const auto moved = move(tiny.path() / "lib");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "cannot move big: music.mp3: No space left on device");
    EXPECT_EQ(tree_snapshot(lib), before);
    EXPECT_EQ(names_in(tiny.path() / "lib"), std::vector<std::string>{});
}

// Games that could be copied but not taken out of the source are refused before anything is
// copied: the move changes nothing (run as another user, as permissions do not bind root).
TEST_F(LibraryMove, OutOfAFolderThatCannotBeChangedChangesNothing) {
    if (const auto why = tevrasol::testing::why_not_as_nobody(); !why.empty()) GTEST_SKIP() << why;
    tevrasol::testing::SmallTmpfs other(tmp.path() / "other", "4m");
    if (!other.mounted()) GTEST_SKIP() << "no second file system: " << other.why_not();
    struct Case {
        const char* what;
        fs::path read_only;  // relative to the library folder
        fs::path target;     // the folder moved into
        std::string error;
    };
    const Case cases[] = {
        {"library folder read-only, same file system", ".", tmp.path() / "to",
         "cannot move g: " + lib.string() + ": Permission denied"},
        {"library folder read-only, other file system", ".", other.path() / "to",
         "cannot move g: " + lib.string() + ": Permission denied"},
        {"the game folder read-only, same file system", "g", tmp.path() / "to",
         "cannot move g: " + (lib / "g").string() + ": Permission denied"},
        {"a folder inside the game read-only, other file system", "g/saves", other.path() / "to",
         "cannot move g: saves: Permission denied"},
    };
    tevrasol::testing::let_others_in(tmp.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::permissions(lib, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(lib);
        fs::remove_all(c.target);
        game("g", {{"saves/slot1", "s"}});
        fs::create_directories(c.target);
        // Everything belongs to nobody, but the read-only folder.
        for (const auto& p : {lib, lib / "g", lib / "g" / "game.json", lib / "g" / "game.swf",
                              lib / "g" / "saves", lib / "g" / "saves" / "slot1", c.target}) {
            ASSERT_EQ(::chown(p.c_str(), tevrasol::testing::kNobodyId, tevrasol::testing::kNobodyId), 0);
        }
        const fs::path locked = (lib / c.read_only).lexically_normal();
        ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
        const auto before = tree_snapshot(lib);

        const json args = {{"from", lib.string()}, {"to", c.target.string()}};
        const auto run =
            tevrasol::testing::run_as_nobody({TEVRASOL_INVOKE_PATH, "library_move", args.dump()});
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_EQ(json::parse(run.output, nullptr, false), json(c.error)) << run.output;
        EXPECT_EQ(tree_snapshot(lib), before);
        EXPECT_EQ(names_in(c.target), std::vector<std::string>{});
    }
}
