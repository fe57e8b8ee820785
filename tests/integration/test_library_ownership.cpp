// The library commands touch only what the program made and what the listing shows: a
// download replaces only a game folder, the sweep removes only marked folders, links are not
// followed, oversized files are refused, a folder the user cannot write loses nothing, and
// changes of two processes to one library do not interleave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "src/lib/command.hpp"
#include "src/library/download.hpp"
#include "src/library/game_commands.hpp"
#include "src/library/import.hpp"
#include "src/library/move.hpp"
#include "src/library/staging.hpp"
#include "tests/support/files.hpp"
#include "tests/support/filesystems.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/recording_app_handle.hpp"
#include "tests/support/temp_dir.hpp"

using namespace std::chrono_literals;
using namespace tevrasol::lib;
using nlohmann::json;
using tevrasol::library::LibraryLock;
using tevrasol::testing::read_file;
using tevrasol::testing::ScriptedReply;
using tevrasol::testing::tree_snapshot;
using tevrasol::testing::write_file;
namespace fs = std::filesystem;
namespace library = tevrasol::library;

namespace {

const std::string kSwf = "FWS\x0a" + std::string(100, 'x');

struct Ownership : ::testing::Test {
    tevrasol::testing::TempDir tmp;
    tevrasol::testing::RecordingAppHandle app{tmp.path() / "data"};
    ManagedStates states;
    shell::WorkerPool pool;
    Runtime rt{app, states, pool};
    fs::path lib = tmp.path() / "lib";
    tevrasol::testing::HttpTestServer server;

    void SetUp() override { fs::create_directories(lib); }

    json value(std::string_view name, json args) {
        auto r = invoke_blocking(rt, name, Payload::from_json(std::move(args)));
        if (r.binary) return r.ok ? json("<bytes>") : json{{"error", "<bytes>"}};
        const json v = json::parse(r.body);
        return r.ok ? v : json{{"error", v}};
    }

    // A complete game: record and file.
    fs::path game(const fs::path& folder, const std::string& swf = "FWS game") {
        write_file(
            folder / "game.json",
            json{
                {"id", folder.filename().string()}, {"source", "local"}, {"title", "T"}, {"size", swf.size()}}
                .dump());
        write_file(folder / "game.swf", swf);
        return folder;
    }

    json download_args(const std::string& slug, const std::string& path) {
        return {{"dir", lib.string()},
                {"game", {{"slug", slug}, {"title", "T"}, {"players", 1}, {"fileUrl", server.url(path)}}}};
    }

    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (const auto& e : value("library_list", {{"dir", lib.string()}}))
            out.push_back(e["id"].get<std::string>());
        return out;
    }
};

// ---- a download replaces only a game of this library ----

TEST_F(Ownership, DownloadLeavesAnythingButAGameAtItsName) {
    server.on("/g.swf", ScriptedReply::ok(kSwf));
    const fs::path elsewhere = tmp.path() / "elsewhere";
    game(elsewhere / "tetris");
    struct Case {
        const char* what;
        std::function<void()> layout;
        std::string blocked;  // the path the error names
    };
    const std::vector<Case> cases{
        {"the user's own folder", [&] { write_file(lib / "tetris" / "my-scores.txt", "1000"); }, "tetris"},
        {"a record that does not read", [&] { write_file(lib / "tetris" / "game.json", "my notes"); },
         "tetris"},
        {"a link to a game elsewhere",
         [&] { fs::create_directory_symlink(elsewhere / "tetris", lib / "tetris"); }, "tetris"},
        {"a file", [&] { write_file(lib / "tetris", "notes"); }, "tetris"},
        {"the user's folder with the staging name",
         [&] { write_file(lib / ".tetris.part" / "keep.txt", "mine"); }, ".tetris.part"},
    };
    for (const auto& c : cases) {
        fs::remove_all(lib);
        fs::create_directories(lib);
        c.layout();
        const auto before = tree_snapshot(tmp.path());
        const json reply = value("library_download", download_args("tetris", "/g.swf"));
        ASSERT_TRUE(reply.contains("error")) << c.what;
        EXPECT_THAT(reply["error"].get<std::string>(), ::testing::HasSubstr((lib / c.blocked).string()))
            << c.what;
        EXPECT_EQ(tree_snapshot(tmp.path()), before) << c.what;
    }

    // A game of this library is replaced.
    fs::remove_all(lib);
    game(lib / "tetris", "FWS old");
    const json entry = value("library_download", download_args("tetris", "/g.swf"));
    ASSERT_FALSE(entry.contains("error")) << entry;
    EXPECT_EQ(read_file(lib / "tetris" / "game.swf"), kSwf);
    EXPECT_EQ(tree_snapshot(lib).size(), 3u) << "only tetris/, its file and its record";
}

// On a case-insensitive file system "tetris" names the user's folder "Tetris".
TEST_F(Ownership, DownloadLeavesAFolderSpeltOtherwiseOnExfat) {
    const tevrasol::testing::ExfatImage fat(tmp.path() / "exfat");
    if (!fat.mounted()) GTEST_SKIP() << fat.why_not();
    lib = fat.path() / "lib";
    write_file(lib / "Tetris" / "scores.txt", "1000");
    // Even one that holds a record: it is no folder of the game "tetris".
    write_file(lib / "Tetris" / "game.json",
               json{{"id", "tetris"}, {"source", "local"}, {"title", "T"}}.dump());
    server.on("/g.swf", ScriptedReply::ok(kSwf));
    const auto before = tree_snapshot(lib);
    const json reply = value("library_download", download_args("tetris", "/g.swf"));
    ASSERT_TRUE(reply.contains("error")) << reply;
    EXPECT_THAT(reply["error"].get<std::string>(),
                ::testing::HasSubstr("is not a game folder of this library"));
    EXPECT_EQ(tree_snapshot(lib), before);
}

// ---- the sweep removes only what the program made ----

TEST_F(Ownership, SweepRemovesOnlyMarkedOrEmptyStagingFolders) {
    const auto marked = [&](const std::string& name) {
        write_file(lib / name / "game.swf", "FWS partial");
        ASSERT_TRUE(library::mark_dir(lib / name));
    };
    // The user's own folders that only look like staging folders, with content.
    for (auto name : {".notes.new", ".old-saves.del", ".backup.part", ".keep.old"})
        write_file(lib / name / "mine.txt", "mine");
    marked(".a.part");
    marked(".b.new");
    marked(".c.del");
    // A kill between creating a staging folder and marking it leaves it empty.
    fs::create_directories(lib / ".d.part");
    fs::create_directories(lib / ".e.new");

    EXPECT_THAT(listed(), ::testing::IsEmpty());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(lib)) left.push_back(e.path().filename().string());
    EXPECT_THAT(left,
                ::testing::UnorderedElementsAre(".notes.new", ".old-saves.del", ".backup.part", ".keep.old"));
    for (const auto& name : left) EXPECT_EQ(read_file(lib / name / "mine.txt"), "mine") << name;
}

// An import finds the user's folder at its staging name taken, and goes on to the next id.
TEST_F(Ownership, ImportPassesOverAForeignStagingFolder) {
    write_file(lib / ".local-game.new" / "mine.txt", "mine");
    const fs::path swf = tmp.path() / "game.swf";
    write_file(swf, "FWS import");
    const json entry = value("library_import", {{"dir", lib.string()}, {"path", swf.string()}});
    ASSERT_FALSE(entry.contains("error")) << entry;
    EXPECT_EQ(entry["id"], "local-game-2");
    EXPECT_EQ(read_file(lib / ".local-game.new" / "mine.txt"), "mine");
    EXPECT_FALSE(fs::exists(lib / "local-game-2" / library::kStagingMark));
}

// ---- links are not followed ----

TEST_F(Ownership, CommandsRefuseLinkedFoldersAndFiles) {
    const fs::path outside = tmp.path() / "outside";
    game(outside / "real");
    write_file(outside / "secret", "FWS secret");
    write_file(outside / "record.json", json{{"id", "x"}, {"source", "local"}, {"title", "X"}}.dump());

    fs::create_directory_symlink(outside / "real", lib / "linked-folder");
    game(lib / "linked-swf");
    fs::remove(lib / "linked-swf" / "game.swf");
    fs::create_symlink(outside / "secret", lib / "linked-swf" / "game.swf");
    game(lib / "linked-record");
    fs::remove(lib / "linked-record" / "game.json");
    fs::create_symlink(outside / "record.json", lib / "linked-record" / "game.json");
    game(lib / "linked-cover");
    write_file(lib / "linked-cover" / "game.json",
               json{{"id", "c"}, {"source", "local"}, {"title", "C"}, {"cover", "cover.png"}}.dump());
    fs::create_symlink(outside / "secret", lib / "linked-cover" / "cover.png");

    const json list = value("library_list", {{"dir", lib.string()}});
    ASSERT_EQ(list.size(), 1u) << list;
    EXPECT_EQ(list[0]["id"], "linked-cover");
    EXPECT_EQ(list[0]["coverPath"], nullptr);

    const auto before = tree_snapshot(tmp.path());
    for (const std::string id : {"linked-folder", "linked-swf", "linked-record"}) {
        const json args = {{"dir", lib.string()}, {"id", id}};
        if (id != "linked-record") {
            EXPECT_EQ(value("library_read", args), json({{"error", "not-found"}})) << id;
            EXPECT_EQ(value("library_reveal", args), json({{"error", "not-found"}})) << id;
        }
        if (id != "linked-swf") {
            EXPECT_EQ(
                value("library_update", {{"dir", lib.string()}, {"id", id}, {"patch", {{"title", "New"}}}}),
                json({{"error", "not-found"}}))
                << id;
            EXPECT_EQ(value("library_remove", args), json({{"error", "not-found"}})) << id;
        }
    }
    EXPECT_EQ(tree_snapshot(tmp.path()), before);
    EXPECT_TRUE(app.opener_requests().empty());
    // Streaming reads refuse the same.
    EXPECT_EQ(library::library_open(lib.string(), "linked-swf").error(), "not-found");
    EXPECT_EQ(library::library_open(lib.string(), "linked-folder").error(), "not-found");
}

// ---- size caps on whole reads ----

TEST_F(Ownership, OversizedRecordAndGameFileAreRefused) {
    game(lib / "small");
    // A valid record padded past the cap with white space.
    std::string record = json{{"id", "big"}, {"source", "local"}, {"title", "B"}, {"size", 8}}.dump();
    record.append(library::kMaxGameJsonBytes, ' ');
    write_file(lib / "big" / "game.json", record);
    write_file(lib / "big" / "game.swf", "FWS game");
    EXPECT_EQ(listed(), std::vector<std::string>{"small"});
    EXPECT_EQ(value("library_update", {{"dir", lib.string()}, {"id", "big"}, {"patch", {{"title", "New"}}}}),
              json({{"error", "not-found"}}));
    EXPECT_EQ(read_file(lib / "big" / "game.json"), record);

    // A game file one byte over what the bridge carries (sparse: nothing is written).
    { std::ofstream(lib / "small" / "game.swf") << "FWS"; }
    fs::resize_file(lib / "small" / "game.swf", library::kMaxGameFileSize + 1);
    EXPECT_EQ(value("library_read", {{"dir", lib.string()}, {"id", "small"}}),
              json({{"error", "too-large"}}));
    EXPECT_EQ(library::library_open(lib.string(), "small").error(), "too-large");
}

// ---- a library folder the user cannot write ----

TEST_F(Ownership, RemoveInAFolderTheUserCannotWriteDeletesNothing) {
    if (const auto why = tevrasol::testing::why_not_as_nobody(); !why.empty()) GTEST_SKIP() << why;
    // The library belongs to root; the game folder itself is open to all, so its files could
    // be deleted one by one.
    fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::replace);
    const fs::path data = tmp.path() / "nobody-data";
    fs::create_directories(data);
    fs::permissions(data, fs::perms::all, fs::perm_options::replace);
    game(lib / "g");
    fs::permissions(lib / "g", fs::perms::all, fs::perm_options::replace);
    const auto before = tree_snapshot(lib);

    const json args = {{"dir", lib.string()}, {"id", "g"}};
    const auto [status, out] = tevrasol::testing::run_as_nobody(
        {"env", "TEVRASOL_DATA_DIR=" + data.string(), TEVRASOL_INVOKE_PATH, "library_remove", args.dump()});
    ASSERT_NE(status, -1);
    EXPECT_EQ(status, 1) << out;
    EXPECT_THAT(out, ::testing::HasSubstr((lib / "g").string()));
    EXPECT_THAT(out, ::testing::HasSubstr("Permission denied"));
    EXPECT_EQ(tree_snapshot(lib), before);
}

// ---- one change at a time per library ----

// Every writing command waits for a library that another change holds, and answers "busy"
// when it stays held; nothing changes meanwhile.
TEST_F(Ownership, WritingCommandsWaitForTheLibraryLock) {
    server.on("/g.swf", ScriptedReply::ok(kSwf));
    game(lib / "g");
    const fs::path swf = tmp.path() / "new.swf";
    write_file(swf, "FWS import");
    const fs::path to = tmp.path() / "to";
    const std::vector<std::pair<std::string, json>> commands{
        {"library_download", download_args("fresh", "/g.swf")},
        {"library_import", {{"dir", lib.string()}, {"path", swf.string()}}},
        {"library_remove", {{"dir", lib.string()}, {"id", "g"}}},
        {"library_update", {{"dir", lib.string()}, {"id", "g"}, {"patch", {{"title", "New"}}}}},
        {"library_move", {{"from", lib.string()}, {"to", to.string()}}},
    };
    {
        auto held = LibraryLock::take(lib);
        ASSERT_TRUE(held);
        const auto before = tree_snapshot(lib);
        std::vector<std::future<json>> replies;
        for (const auto& [name, args] : commands)
            replies.push_back(std::async(std::launch::async, [&, name, args] { return value(name, args); }));
        for (std::size_t i = 0; i < commands.size(); ++i)
            EXPECT_EQ(replies[i].get(), json({{"error", "busy"}})) << commands[i].first;
        EXPECT_EQ(tree_snapshot(lib), before);
    }
    // The lock file lives only while a change holds the lock.
    EXPECT_FALSE(fs::exists(lib / library::kLibraryLockName));

    // Released while the command waits: it goes on.
    std::optional<LibraryLock> held;
    held.emplace(*LibraryLock::take(lib));
    auto removing =
        std::async(std::launch::async, [&] { return value(commands[2].first, commands[2].second); });
    ASSERT_EQ(removing.wait_for(200ms), std::future_status::timeout);
    EXPECT_TRUE(fs::exists(lib / "g" / "game.swf"));
    held.reset();
    EXPECT_EQ(removing.get(), nullptr);
    EXPECT_FALSE(fs::exists(lib / "g"));
}

// A move by another process (its own download registry) while a download runs: the move
// answers "busy" and the downloaded game lands in the library that the settings still name.
TEST_F(Ownership, MoveWaitsForADownloadOfAnotherProcess) {
    ScriptedReply slow;
    slow.length = ScriptedReply::Length::Chunked;
    slow.pieces = {{"FWS\x0a", 1, {}}, {std::string(64, 'x'), 20, 20ms}};
    server.on("/slow.swf", slow);
    game(lib / "old");
    auto downloading = std::async(
        std::launch::async, [&] { return value("library_download", download_args("new", "/slow.swf")); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(lib / ".new.part" / "game.swf") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(fs::exists(lib / ".new.part" / "game.swf"));

    library::DownloadState other_process;
    const fs::path to = tmp.path() / "to";
    EXPECT_EQ(library::library_move(other_process, lib.string(), to.string()).error(), "busy");
    EXPECT_TRUE(fs::exists(lib / "old" / "game.swf"));

    const json entry = downloading.get();
    ASSERT_FALSE(entry.contains("error")) << entry;
    EXPECT_EQ(listed(), (std::vector<std::string>{"new", "old"}));
    EXPECT_EQ(library::library_move(other_process, lib.string(), to.string()), 2u);
}

// A lock file that a killed change left goes with the next listing; a held one stays.
TEST_F(Ownership, ListingRemovesAStaleLockFile) {
    write_file(lib / library::kLibraryLockName, "");
    game(lib / "g");
    EXPECT_EQ(listed(), std::vector<std::string>{"g"});
    EXPECT_FALSE(fs::exists(lib / library::kLibraryLockName));

    auto held = LibraryLock::take(lib);
    ASSERT_TRUE(held);
    EXPECT_EQ(listed(), std::vector<std::string>{"g"});
    EXPECT_TRUE(fs::exists(lib / library::kLibraryLockName));
}

}  // namespace
