// The library commands through the real dispatcher, on temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "shell/core/base/logging.hpp"
#include "src/lib/command.hpp"
#include "src/library/game_meta.hpp"
#include "src/library/staging.hpp"
#include "tests/support/files.hpp"
#include "tests/support/recording_app_handle.hpp"
#include "tests/support/temp_dir.hpp"

using namespace tevrasol::lib;
using nlohmann::json;
namespace fs = std::filesystem;

using tevrasol::testing::names_in;
using tevrasol::testing::read_file;
using tevrasol::testing::write_file;

namespace {

// The app handle's data root is the temporary root itself, so lib and every folder a test makes
// sit beside app data. SetUp creates lib before each test.
struct LibraryCommands : ::testing::Test {
    tevrasol::testing::TempDir tmp;
    tevrasol::testing::RecordingAppHandle app{tmp.path()};
    ManagedStates states;
    shell::WorkerPool pool;
    Runtime rt{app, states, pool};
    fs::path lib = tmp.path() / "lib";
    std::shared_ptr<shell::logging::MemorySink> log = std::make_shared<shell::logging::MemorySink>();

    void SetUp() override {
        fs::create_directories(lib);
        shell::logging::add_output(log);
    }
    void TearDown() override { shell::logging::remove_output(log); }

    // A blocking call through the runtime. The reply carries ok, binary and body, and may carry an
    // open file.
    CallReply call(std::string_view name, json args) {
        return invoke_blocking(rt, name, Payload::from_json(std::move(args)));
    }
    // The reply's JSON value; an error reply becomes {"error": value}.
    json value(std::string_view name, json args) {
        auto r = call(name, std::move(args));
        // Every command used through value answers JSON, never binary; library_read's bytes are
        // checked through call instead.
        EXPECT_FALSE(r.binary);
        const json v = json::parse(r.body);
        return r.ok ? v : json{{"error", v}};
    }

    // A game folder with a record of the given fields.
    fs::path game(const std::string& name, json record = json::object(), bool swf = true) {
        const auto folder = lib / name;
        // The defaults make a minimal loadable record. Fields in record override or extend them,
        // and swf=false leaves out the game file.
        json meta = {{"id", name}, {"source", "local"}, {"title", "Game " + name}};
        meta.update(record);
        write_file(folder / "game.json", meta.dump());
        if (swf) write_file(folder / "game.swf", "FWS");
        return folder;
    }

    // Puts id into the shared registry with a cleared flag, as if a download of it were running.
    // Nothing actually runs, so a test that needs the id freed calls finish.
    void register_download(const std::string& id) {
        (**states.downloads.running.lock())[id] = std::make_shared<std::atomic<bool>>(false);
    }
    // Searches every captured line for text.
    bool logged(const std::string& text) {
        for (const auto& line : log->lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

// The id fields of a list reply, in reply order.
std::vector<std::string> ids(const json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["id"].get<std::string>());
    return out;
}
}  // namespace

// ---- library_list ----

TEST_F(LibraryCommands, ListAnswersLoadableGamesNewestFirst) {
    // Only folders whose name is a valid id and that hold a loadable record and a game file are
    // listed, newest addedAt first and undated last. "new" is listed under its folder name despite
    // its record's id. Uppercase, spaced, swf-less, record-less, out-of-range, linked and
    // plain-file entries are left out.
    game("old", {{"addedAt", 100}});
    game("new", {{"addedAt", 300}, {"id", "something-else"}});
    game("undated");
    game("mid", {{"addedAt", 200}});
    game("Capital");
    game("with space");
    game("no-swf", json::object(), false);
    write_file(lib / "no-json" / "game.swf", "FWS");
    game("broken", {{"players", 256}});
    // A link to a game folder is not followed, so old is listed only once.
    fs::create_directory_symlink(lib / "old", lib / "link-to-old");
    write_file(lib / "loose-file", "x");

    const json list = value("library_list", {{"dir", lib.string()}});
    EXPECT_EQ(ids(list), (std::vector<std::string>{"new", "mid", "old", "undated"}));
    EXPECT_EQ(list[0]["swfPath"], (lib / "new" / "game.swf").string());
    // Four allowed directories for the four listed games.
    EXPECT_EQ(app.allowed_dirs().size(), 4u);

    // A missing folder and a path to a file both answer an empty array, not an error.
    EXPECT_EQ(value("library_list", {{"dir", (tmp.path() / "missing").string()}}), json::array());
    EXPECT_EQ(value("library_list", {{"dir", (lib / "loose-file").string()}}), json::array());
}

TEST_F(LibraryCommands, ListSweepsStagingFoldersOfFinishedDownloads) {
    // Only .abc.part qualifies for removal, since its name holds a valid id and no download of abc
    // runs. The others cover a running id, upper case, an empty id, a dot, a space and a plain
    // file.
    write_file(lib / ".abc.part" / "game.swf", "partial");
    ASSERT_TRUE(tevrasol::library::mark_dir(lib / ".abc.part"));
    fs::create_directories(lib / ".running.part");
    for (auto name : {".ABC.part", ".part", "..part", ".a b.part"}) fs::create_directories(lib / name);
    write_file(lib / ".file.part", "x");
    register_download("running");

    EXPECT_EQ(value("library_list", {{"dir", lib.string()}}), json::array());
    EXPECT_FALSE(fs::exists(lib / ".abc.part"));
    // The removal is logged with the id, not the folder name.
    EXPECT_TRUE(logged("[tevrasol_lib::library][INFO] removed unfinished download abc"));
    for (auto name : {".running.part", ".ABC.part", ".part", "..part", ".a b.part", ".file.part"}) {
        EXPECT_TRUE(fs::exists(lib / name)) << name;
    }
}

// A download that registers while the sweep runs keeps its staging folder: the registry is
// asked again before each deletion, not only at the start.
TEST_F(LibraryCommands, SweepSparesADownloadThatStartsDuringIt) {
    // The sink hook registers the other id when the first removal is logged, so the second folder
    // must be spared. The removal order is not fixed, hence the check on the sum.
    fs::create_directories(lib / ".one.part");
    fs::create_directories(lib / ".two.part");
    struct RegisterOnFirstRemoval final : spdlog::sinks::base_sink<std::mutex> {
        LibraryCommands* test;
        bool done = false;
        // Runs for every log line; done limits it to the first removal message.
        void sink_it_(const spdlog::details::log_msg& msg) override {
            const std::string text(msg.payload.data(), msg.payload.size());
            if (done || !text.starts_with("removed unfinished download ")) return;
            done = true;
            test->register_download(text.ends_with("one") ? "two" : "one");
        }
        void flush_() override {}
    };
    auto hook = std::make_shared<RegisterOnFirstRemoval>();
    hook->test = this;
    shell::logging::add_output(hook);
    value("library_list", {{"dir", lib.string()}});
    shell::logging::remove_output(hook);
    EXPECT_EQ(fs::exists(lib / ".one.part") + fs::exists(lib / ".two.part"), 1);
}

TEST_F(LibraryCommands, PoisonedRegistryEmptiesTheSnapshot) {
    // A guard is held while an exception unwinds, which leaves the registry lock poisoned.
    fs::create_directories(lib / ".abc.part");
    try {
        auto guard = states.downloads.running.lock();
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    // With the registry poisoned, the sweep finds no running download and deletes .abc.part, while
    // library_move refuses with busy.
    value("library_list", {{"dir", lib.string()}});
    EXPECT_FALSE(fs::exists(lib / ".abc.part"));
    EXPECT_EQ(value("library_move", {{"from", lib.string()}, {"to", (tmp.path() / "x").string()}}),
              json({{"error", "busy"}}));
}

// ---- library_read / library_remove / library_reveal ----

TEST_F(LibraryCommands, IdRuleComesFirst) {
    // Each bad id is refused before any file access: empty, uppercase, spaced, 121 characters, a
    // path step and a dot. The opener is never asked.
    for (std::string bad : std::vector<std::string>{"", "Abc", "a b", std::string(121, 'a'), "../lib", "."}) {
        for (auto name : {"library_read", "library_remove", "library_reveal"}) {
            EXPECT_EQ(value(name, {{"dir", lib.string()}, {"id", bad}}), json({{"error", "invalid-id"}}))
                << name << bad;
        }
        EXPECT_EQ(value("library_update", {{"dir", lib.string()}, {"id", bad}, {"patch", json::object()}}),
                  json({{"error", "invalid-id"}}));
    }
    EXPECT_TRUE(app.opener_requests().empty());
}

// In memory, or as the open file for a transport that takes one: the same bytes and errors.
TEST_F(LibraryCommands, ReadAnswersTheRawBytes) {
    // The same checks run with in-memory replies and with open_files set. In that mode the bytes
    // come through r.file and body is empty.
    for (const bool open_files : {false, true}) {
        SCOPED_TRACE(open_files ? "as an open file" : "in memory");
        rt.open_files = open_files;
        auto bytes = [&](const CallReply& r) {
            EXPECT_TRUE(r.ok && r.binary);
            EXPECT_EQ(static_cast<bool>(r.file), open_files);
            if (!r.file) return r.body;
            EXPECT_EQ(r.body, "");
            std::string out;
            // A 3-byte buffer forces several reads, so the loop's stop on a zero-length read is
            // exercised.
            char buffer[3];
            for (;;) {
                auto got = r.file->read(buffer);
                if (!got || *got == 0) break;
                out.append(buffer, *got);
            }
            return out;
        };
        game("g");
        // The bytes include a NUL and 0xFF, so the reply must not treat the body as text.
        write_file(lib / "g" / "game.swf", std::string("CWS\0\xff", 5));
        EXPECT_EQ(bytes(call("library_read", {{"dir", lib.string()}, {"id", "g"}})), std::string("CWS\0\xff", 5));

        write_file(lib / "g" / "game.swf", "");
        EXPECT_EQ(bytes(call("library_read", {{"dir", lib.string()}, {"id", "g"}})), "");

        EXPECT_EQ(value("library_read", {{"dir", lib.string()}, {"id", "missing"}}),
                  json({{"error", "not-found"}}));
        EXPECT_EQ(value("library_read", {{"dir", lib.string()}, {"id", "Bad Id"}}), json({{"error", "invalid-id"}}));
        // A directory named game.swf, and later a link to /dev/zero, are not regular files. They
        // answer not-found instead of being read.
        fs::create_directories(lib / "dir-swf" / "game.swf");
        EXPECT_EQ(value("library_read", {{"dir", lib.string()}, {"id", "dir-swf"}}),
                  json({{"error", "not-found"}}));
        fs::create_symlink("/dev/zero", lib / "g" / "device.swf");
        fs::remove(lib / "g" / "game.swf");
        fs::rename(lib / "g" / "device.swf", lib / "g" / "game.swf");
        EXPECT_EQ(value("library_read", {{"dir", lib.string()}, {"id", "g"}}), json({{"error", "not-found"}}));
        // Cleared so the second round starts from an empty library.
        fs::remove_all(lib);
        fs::create_directories(lib);
    }
}

TEST_F(LibraryCommands, RemoveOnlyDeletesFoldersWithARecord) {
    // Removal answers null, deletes the whole folder with its cover and logs the id.
    game("g");
    write_file(lib / "g" / "cover.png", "png");
    EXPECT_EQ(value("library_remove", {{"dir", lib.string()}, {"id", "g"}}), json(nullptr));
    EXPECT_FALSE(fs::exists(lib / "g"));
    EXPECT_TRUE(logged("[INFO] removed g"));

    // A folder without a regular game.json is not a library game and stays, whether the record is
    // missing or is a directory.
    write_file(lib / "foreign" / "game.swf", "FWS");
    EXPECT_EQ(value("library_remove", {{"dir", lib.string()}, {"id", "foreign"}}),
              json({{"error", "not-found"}}));
    fs::create_directories(lib / "dirjson" / "game.json");
    EXPECT_EQ(value("library_remove", {{"dir", lib.string()}, {"id", "dirjson"}}),
              json({{"error", "not-found"}}));
    EXPECT_TRUE(fs::exists(lib / "foreign" / "game.swf"));
    EXPECT_TRUE(fs::exists(lib / "dirjson"));
}

TEST_F(LibraryCommands, RevealAsksTheOpenerAndPassesItsError) {
    // g was never created, yet reveal asks the opener for its game file path and answers null. A
    // failing opener's text comes back as the error.
    EXPECT_EQ(value("library_reveal", {{"dir", lib.string()}, {"id", "g"}}), json(nullptr));
    EXPECT_EQ(app.opener_requests().back()["target"], (lib / "g" / "game.swf").string());
    app.fail_opener("no file manager");
    EXPECT_EQ(value("library_reveal", {{"dir", lib.string()}, {"id", "g"}}),
              json({{"error", "no file manager"}}));
}

// ---- library_update ----

TEST_F(LibraryCommands, UpdateAppliesThePatch) {
    // The stored record has a different id, an unknown extra field and a thumbnail URL.
    game("g", {{"id", "stored-id"}, {"extra", {{"nested", true}}}, {"thumbnailUrl", "https://old/t.png"}});
    const json entry = value("library_update", {{"dir", lib.string()},
                                                {"id", "g"},
                                                {"patch",
                                                 {{"title", " \t Big   Red\tBall \n"},
                                                  {"favorite", true},
                                                  {"thumbnailUrl", nullptr},
                                                  {"fileUrl", "HTTPS://Example.COM/a b.swf"}}}});
    // The answer takes its id from the folder. The title is trimmed with inner whitespace runs
    // collapsed, a null thumbnailUrl keeps the old value, and fileUrl is kept exactly as given.
    EXPECT_EQ(entry["id"], "g");
    EXPECT_EQ(entry["title"], "Big Red Ball");
    EXPECT_EQ(entry["favorite"], true);
    EXPECT_EQ(entry["thumbnailUrl"], "https://old/t.png");
    EXPECT_EQ(entry["fileUrl"], "HTTPS://Example.COM/a b.swf");
    // The rewrite drops unknown fields and keeps the stored id. It is written with a space after
    // each colon and no trailing newline.
    const std::string stored = read_file(lib / "g" / "game.json");
    EXPECT_EQ(stored.find("extra"), std::string::npos);
    EXPECT_NE(stored.find("\"id\": \"stored-id\""), std::string::npos);
    EXPECT_EQ(stored.back(), '}');

    // Array form: four values, each may be null.
    EXPECT_EQ(value("library_update", {{"dir", lib.string()},
                                       {"id", "g"},
                                       {"patch", {nullptr, false, nullptr, nullptr}}})["favorite"],
              false);
}

TEST_F(LibraryCommands, UpdateRefusesBadTitlesAndUrlsWithoutWriting) {
    game("g");
    const std::string before = read_file(lib / "g" / "game.json");
    // 100 two-byte characters make 200 bytes. The limit counts characters, so 100 pass and 101 are
    // refused.
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "\xC3\xBC";
    struct Case {
        json patch;
        const char* error;
    };
    // The title is checked before URLs: the third case has both wrong and reports invalid-title.
    // An empty thumbnailUrl is refused, unlike null.
    const Case cases[] = {
        {{{"title", hundred + "\xC3\xBC"}}, "invalid-title"},
        {{{"title", " \t\n"}}, "invalid-title"},
        {{{"title", ""}, {"fileUrl", "nope"}}, "invalid-title"},
        {{{"thumbnailUrl", ""}}, "invalid-url"},
        {{{"fileUrl", "ftp://example.com/g.swf"}}, "invalid-url"},
        {{{"favorite", true}, {"fileUrl", "not a url"}}, "invalid-url"},
    };
    // After each refusal the record must be byte-for-byte unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(value("library_update", {{"dir", lib.string()}, {"id", "g"}, {"patch", c.patch}}),
                  json({{"error", c.error}}))
            << c.patch;
        EXPECT_EQ(read_file(lib / "g" / "game.json"), before);
    }
    EXPECT_EQ(value("library_update",
                    {{"dir", lib.string()}, {"id", "g"}, {"patch", {{"title", hundred}}}})["title"],
              hundred);

    // Ill-formed patches fail at the boundary.
    const auto two =
        value("library_update", {{"dir", lib.string()}, {"id", "g"}, {"patch", {nullptr, true}}});
    // The array form needs exactly four elements, and a wrong type for favorite is refused as
    // well.
    EXPECT_EQ(two["error"],
              "invalid args `patch` for command `library_update`: invalid length 2, expected struct "
              "GamePatch with 4 elements");
    EXPECT_TRUE(
        value("library_update", {{"dir", lib.string()}, {"id", "g"}, {"patch", {{"favorite", "yes"}}}})
            .contains("error"));
}

TEST_F(LibraryCommands, UpdateOfUnreadableOrIncompleteGames) {
    // A missing folder, a record with a duplicate key and a game without its file all answer
    // not-found.
    EXPECT_EQ(value("library_update", {{"dir", lib.string()}, {"id", "none"}, {"patch", json::object()}}),
              json({{"error", "not-found"}}));
    game("dup");
    write_file(lib / "dup" / "game.json", R"({"id":"d","source":"local","title":"T","title":"U"})");
    EXPECT_EQ(value("library_update", {{"dir", lib.string()}, {"id", "dup"}, {"patch", json::object()}}),
              json({{"error", "not-found"}}));

    game("noswf", json::object(), false);
    // For noswf the reply is not-found, yet the patch reaches the stored record.
    EXPECT_EQ(
        value("library_update", {{"dir", lib.string()}, {"id", "noswf"}, {"patch", {{"favorite", true}}}}),
        json({{"error", "not-found"}}));
    EXPECT_NE(read_file(lib / "noswf" / "game.json").find("\"favorite\": true"), std::string::npos);
}

// ---- library_usage / open_library_folder ----

TEST_F(LibraryCommands, UsageCountsSizesFromTheListing) {
    // Sizes of regular files in all subfolders are summed: 1000 + 24 = 1024. A link counts by its
    // own size, the length of its target path, not the 5000 bytes it points to.
    write_file(lib / "a" / "game.swf", std::string(1000, 'x'));
    write_file(lib / "a" / "sub" / "b", std::string(24, 'x'));
    write_file(tmp.path() / "big", std::string(5000, 'x'));
    fs::create_symlink(tmp.path() / "big", lib / "a" / "link");
    const auto link_size = static_cast<std::uint64_t>(fs::read_symlink(lib / "a" / "link").string().size());
    EXPECT_EQ(value("library_usage", {{"path", lib.string()}}), json(1024 + link_size));
    // A library folder that is not there (an unplugged disk) is told apart from an empty one.
    EXPECT_EQ(value("library_usage", {{"path", (tmp.path() / "missing").string()}}),
              json({{"error", "not-found"}}));
    // A path to a file answers the system's message text.
    EXPECT_EQ(value("library_usage", {{"path", (tmp.path() / "big").string()}}),
              json({{"error", "Not a directory"}}));
    fs::create_directory(tmp.path() / "empty");
    // An existing empty folder answers 0.
    EXPECT_EQ(value("library_usage", {{"path", (tmp.path() / "empty").string()}}), json(0));
}

TEST_F(LibraryCommands, OpenLibraryFolderCreatesItFirst) {
    // Missing parents are created before the opener is asked to open the folder.
    const auto deep = tmp.path() / "x" / "y" / "z";
    EXPECT_EQ(value("open_library_folder", {{"path", deep.string()}}), json(nullptr));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(app.opener_requests().back(), json({{"opener", "open_path"}, {"target", deep.string()}}));

    write_file(tmp.path() / "file", "x");
    // Under a regular file the folder cannot be made. The reply is an error string and the opener
    // is not asked again.
    const auto blocked = value("open_library_folder", {{"path", (tmp.path() / "file" / "sub").string()}});
    EXPECT_TRUE(blocked["error"].is_string());
    EXPECT_EQ(app.opener_requests().size(), 1u);
}

// ---- library_import ----

TEST_F(LibraryCommands, ImportDerivesTitleAndId) {
    // The title is the name without .swf, with underscores, hyphens and dots turned to spaces; an
    // empty result becomes SWF. The id is local- plus the lowercased, accent-folded title, other
    // runs becoming hyphens, an empty slug becoming swf, and taken ids getting -2, -3. So
    // "___.swf" gives SWF and local-swf-2.
    struct Case {
        std::string file, title, id;
    };
    const Case cases[] = {
        {"Space_Quest-2.final.swf", "Space Quest 2 final", "local-space-quest-2-final"},
        {"!!!.swf", "!!!", "local-swf"},
        {"___.swf", "SWF", "local-swf-2"},
        {"\xC3\x9Cnl\xC3\xBC Oyun.swf", "\xC3\x9Cnl\xC3\xBC Oyun", "local-unlu-oyun"},
        {".swf", "swf", "local-swf-3"},
        {"bad\xFFname.swf", "bad\xEF\xBF\xBDname", "local-bad-name"},
    };
    // The target library folder does not exist yet, so the first import creates it.
    const auto target = tmp.path() / "new-library";
    for (const auto& c : cases) {
        write_file(tmp.path() / "src" / c.file, "FWS\x0a");
        const json entry = value(
            "library_import", {{"dir", target.string()}, {"path", (tmp.path() / "src" / c.file).string()}});
        EXPECT_EQ(entry["title"], c.title) << c.file;
        EXPECT_EQ(entry["id"], c.id) << c.file;
        EXPECT_EQ(entry["source"], "local");
        EXPECT_EQ(entry["size"], 4);
        // addedAt is in seconds since the epoch.
        EXPECT_GT(entry["addedAt"].get<std::uint64_t>(), 1'600'000'000u);
        EXPECT_EQ(read_file(target / c.id / "game.swf"), "FWS\x0a");
        EXPECT_TRUE(logged("imported " + c.id));
    }
    // Every imported game is listed, so the ids stay distinct.
    EXPECT_EQ(ids(value("library_list", {{"dir", target.string()}})).size(), std::size(cases));
}

TEST_F(LibraryCommands, ImportingTheSameFileCountsUp) {
    // The same file imported three times gets -2 and -3 suffixes, and the source is left
    // unchanged.
    write_file(tmp.path() / "Game.swf", "ZWS");
    for (auto id : {"local-game", "local-game-2", "local-game-3"}) {
        EXPECT_EQ(value("library_import",
                        {{"dir", lib.string()}, {"path", (tmp.path() / "Game.swf").string()}})["id"],
                  id);
    }
    EXPECT_EQ(read_file(tmp.path() / "Game.swf"), "ZWS");
}

TEST_F(LibraryCommands, ImportRefusesWhatIsNotAGameFile) {
    struct Case {
        std::string name, content, error;
    };
    // Too short, empty, text and lowercase signatures are refused as invalid-swf, and so is a
    // directory. A missing path answers the system's message, and nothing is created in lib.
    const Case cases[] = {
        {"two.swf", "FW", "invalid-swf"},
        {"empty.swf", "", "invalid-swf"},
        {"text.swf", "hello", "invalid-swf"},
        {"lower.swf", "fws", "invalid-swf"},
    };
    for (const auto& c : cases) {
        write_file(tmp.path() / c.name, c.content);
        EXPECT_EQ(value("library_import", {{"dir", lib.string()}, {"path", (tmp.path() / c.name).string()}}),
                  json({{"error", c.error}}));
    }
    fs::create_directory(tmp.path() / "folder.swf");
    EXPECT_EQ(
        value("library_import", {{"dir", lib.string()}, {"path", (tmp.path() / "folder.swf").string()}}),
        json({{"error", "invalid-swf"}}));
    EXPECT_EQ(
        value("library_import", {{"dir", lib.string()}, {"path", (tmp.path() / "missing.swf").string()}}),
        json({{"error", "No such file or directory"}}));
    EXPECT_TRUE(fs::is_empty(lib));

    // The library folder cannot be made: nothing new is left behind.
    write_file(tmp.path() / "ok.swf", "FWS");
    // The library path is a file, so the library folder cannot be made and the reply is an error.
    write_file(tmp.path() / "blocker", "x");
    EXPECT_TRUE(value("library_import", {{"dir", (tmp.path() / "blocker").string()},
                                         {"path", (tmp.path() / "ok.swf").string()}})["error"]
                    .is_string());
}

TEST_F(LibraryCommands, ImportSizeLimitIsCheckedAfterTheSignature) {
    // resize_file pads with zero bytes after the signature. 536,870,912 is the largest size
    // accepted.
    const auto at_limit = tmp.path() / "limit.swf";
    write_file(at_limit, "FWS");
    fs::resize_file(at_limit, 536'870'912);
    const auto over = tmp.path() / "over.swf";
    write_file(over, "FWS");
    fs::resize_file(over, 536'870'913);
    const auto over_text = tmp.path() / "over.txt";
    write_file(over_text, "TXT");
    fs::resize_file(over_text, 536'870'913);

    // Same oversized length, different start: FWS gives too-large and TXT gives invalid-swf. The
    // signature is judged before the size.
    EXPECT_EQ(value("library_import", {{"dir", lib.string()}, {"path", over.string()}}),
              json({{"error", "too-large"}}));
    EXPECT_EQ(value("library_import", {{"dir", lib.string()}, {"path", over_text.string()}}),
              json({{"error", "invalid-swf"}}));
    const json entry = value("library_import", {{"dir", lib.string()}, {"path", at_limit.string()}});
    EXPECT_EQ(entry["size"], 536'870'912);
    EXPECT_EQ(fs::file_size(lib / "local-limit" / "game.swf"), 536'870'912u);
}

// ---- library_move ----

TEST_F(LibraryCommands, MoveTargetRule) {
    // Targets equal to the source or inside it are refused however they are spelled: trailing
    // slashes, doubled slashes, ./ and subfolders.
    const std::string from = lib.string();
    for (std::string to : std::vector<std::string>{from, from + "/", from + "//", from + "/./", from + "/sub",
                                                   from + "/sub/deeper"}) {
        EXPECT_EQ(value("library_move", {{"from", from}, {"to", to}}), json({{"error", "invalid-target"}}))
            << to;
    }
    // Backslashes and drive-letter case are treated as the same path, so these targets also count
    // as the source or inside it.
    std::string backslashed = from;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    EXPECT_EQ(value("library_move", {{"from", from}, {"to", backslashed}}),
              json({{"error", "invalid-target"}}));
    EXPECT_EQ(value("library_move", {{"from", "C:\\Games\\lib"}, {"to", "c:/Games/lib/x"}}),
              json({{"error", "invalid-target"}}));
    EXPECT_FALSE(fs::exists(lib / "sub"));

    // Any registered download, whatever its id, blocks a move. The refusal comes before the target
    // is created.
    register_download("anything");
    EXPECT_EQ(value("library_move", {{"from", from}, {"to", (tmp.path() / "elsewhere").string()}}),
              json({{"error", "busy"}}));
    EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere"));
}

TEST_F(LibraryCommands, MoveTakesOnlyGamesThatAreFreeInTheTarget) {
    // Only folders whose name is a valid id and that hold a record move, and only when the target
    // has no folder of that name. Here a and b move, giving 2.
    game("a");
    game("b");
    game("taken");
    fs::create_directories(lib / ".c.part");
    write_file(lib / ".c.part" / "game.json", "{}");
    write_file(lib / "file-id", "x");
    write_file(lib / "no-record" / "game.swf", "FWS");
    game("Upper");
    const auto to = tmp.path() / "lib2";  // starts with the source's name, not inside it
    write_file(to / "taken" / "mine", "keep");

    EXPECT_EQ(value("library_move", {{"from", lib.string()}, {"to", to.string()}}), json(2));
    EXPECT_EQ(read_file(to / "a" / "game.swf"), "FWS");
    EXPECT_TRUE(fs::exists(to / "b" / "game.json"));
    EXPECT_EQ(read_file(to / "taken" / "mine"), "keep");
    for (auto name : {"taken", ".c.part", "file-id", "no-record", "Upper"})
        EXPECT_TRUE(fs::exists(lib / name)) << name;
    EXPECT_FALSE(fs::exists(lib / "a"));

    // Up into the parent, and from folders that are empty or missing.
    EXPECT_EQ(value("library_move", {{"from", (to / "a").string()}, {"to", to.string()}}), json(0));
    EXPECT_EQ(value("library_move", {{"from", to.string()}, {"to", tmp.path().string()}}), json(2));
    EXPECT_EQ(value("library_move",
                    {{"from", (tmp.path() / "none").string()}, {"to", (tmp.path() / "t2").string()}}),
              json(0));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "t2"));
}

TEST_F(LibraryCommands, MoveNeverCopiesAGameIntoItself) {
    game("g");
    // The target names a folder inside the game through a link, which the text rule cannot see.
    fs::create_directory_symlink(lib / "g", tmp.path() / "into-g");
    const auto reply =
        value("library_move", {{"from", lib.string()}, {"to", (tmp.path() / "into-g").string()}});
    // Refusing and moving nothing are both accepted, but the game must stay intact with no nested
    // copy.
    EXPECT_TRUE(reply.contains("error") || reply == json(0)) << reply;
    EXPECT_EQ(read_file(lib / "g" / "game.swf"), "FWS");
    EXPECT_FALSE(fs::exists(lib / "g" / "g" / "g"));
}

// ---- the boundary, through the command-line driver ----

TEST(InvokeDriver, LibraryCommandsAsABlackBox) {
    tevrasol::testing::TempDir tmp;
    // Runs the driver binary at TEVRASOL_INVOKE_PATH with a command name and a JSON argument,
    // discarding stderr. It returns the exit status and everything written to stdout.
    auto run = [&](const std::string& args) {
        const std::string cmd = std::string(TEVRASOL_INVOKE_PATH) + " " + args + " 2>/dev/null";
        FILE* pipe = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
        const int status = ::pclose(pipe);
        return std::make_pair(WEXITSTATUS(status), out);
    };
    const std::string dir = (tmp.path() / "lib").string();
    write_file(tmp.path() / "My Game.swf", "CWS");
    auto [rc, out] = run("library_import '{\"dir\":\"" + dir + "\",\"path\":\"" +
                         (tmp.path() / "My Game.swf").string() + "\"}'");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(json::parse(out)["id"], "local-my-game");
    // library_read writes the raw game bytes to stdout.
    std::tie(rc, out) = run("library_read '{\"dir\":\"" + dir + "\",\"id\":\"local-my-game\"}'");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "CWS");
    // Bad arguments exit with 1 and print the error as a JSON string.
    std::tie(rc, out) = run("library_list '{\"dir\":5}'");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(json::parse(out),
              "invalid args `dir` for command `library_list`: invalid type: integer `5`, expected a string");
}

// ---- odd entries in the library folder ----

TEST_F(LibraryCommands, PipesDevicesAndForeignNamesNeitherBlockNorBreak) {
    // A FIFO as record, a /dev/zero link as game file, a non-UTF-8 folder and a non-UTF-8 hidden
    // folder. None may hang or break the listing, which answers only fine.
    game("fifo-json");
    fs::remove(lib / "fifo-json" / "game.json");
    ASSERT_EQ(::mkfifo((lib / "fifo-json" / "game.json").c_str(), 0600), 0);
    game("endless");
    fs::remove(lib / "endless" / "game.swf");
    fs::create_symlink("/dev/zero", lib / "endless" / "game.swf");
    fs::create_directories(lib / "bad\xFFname");
    write_file(lib / "bad\xFFname" / "game.json", R"({"id":"x","source":"local","title":"T"})");
    write_file(lib / "bad\xFFname" / "game.swf", "FWS");
    fs::create_directories(lib / ".bad\xFF.part");
    game("fine");

    // A game file that is a link is no game of the library.
    EXPECT_EQ(ids(value("library_list", {{"dir", lib.string()}})), (std::vector<std::string>{"fine"}));
    // The hidden folder's name holds no valid id, so the sweep leaves it.
    EXPECT_TRUE(fs::exists(lib / ".bad\xFF.part"));
    EXPECT_EQ(value("library_read", {{"dir", lib.string()}, {"id", "endless"}}),
              json({{"error", "not-found"}}));
    EXPECT_EQ(
        value("library_update", {{"dir", lib.string()}, {"id", "fifo-json"}, {"patch", json::object()}}),
        json({{"error", "not-found"}}));

    // Importing from a FIFO or a /dev/zero link is refused as invalid-swf instead of blocking or
    // reading without end.
    ASSERT_EQ(::mkfifo((tmp.path() / "pipe.swf").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", tmp.path() / "zero.swf");
    for (const char* source : {"pipe.swf", "zero.swf"}) {
        EXPECT_EQ(value("library_import", {{"dir", lib.string()}, {"path", (tmp.path() / source).string()}}),
                  json({{"error", "invalid-swf"}}))
            << source;
    }

    const auto to = tmp.path() / "moved";
    // Two folders move, yet only fine is listed in the target, and the non-UTF-8 folder stays in
    // the source.
    EXPECT_EQ(value("library_move", {{"from", lib.string()}, {"to", to.string()}}), json(2));
    EXPECT_TRUE(fs::exists(lib / "bad\xFFname" / "game.swf"));
    EXPECT_EQ(ids(value("library_list", {{"dir", to.string()}})), (std::vector<std::string>{"fine"}));
}

TEST_F(LibraryCommands, ImportKeepsALongTitleWhole) {
    // With 150 characters the title stays whole, while the id keeps only 60 of them after the
    // local- prefix.
    const std::string name(150, 'w');
    write_file(tmp.path() / (name + ".swf"), "FWS");
    const json entry =
        value("library_import", {{"dir", lib.string()}, {"path", (tmp.path() / (name + ".swf")).string()}});
    EXPECT_EQ(entry["title"], name);
    EXPECT_EQ(entry["id"], "local-" + std::string(60, 'w'));
}

// Across file systems the rename fails and the game is copied, then deleted at the source.
TEST_F(LibraryCommands, MoveAcrossFileSystemsCopiesAndDeletes) {
    struct stat a {
    }, b{};
    // Runs only when /dev/shm is writable and on a different device from the temporary root, so
    // the rename really crosses file systems.
    if (::stat("/dev/shm", &b) != 0 || ::access("/dev/shm", W_OK) != 0 ||
        ::stat(tmp.path().c_str(), &a) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second writable file system";
    }
    // The process id keeps this folder apart from those of other runs.
    const fs::path other = fs::path("/dev/shm") / ("tevrasol-move-" + std::to_string(::getpid()));
    game("g");
    write_file(lib / "g" / "sub" / "deep", "d");
    const json moved = value("library_move", {{"from", lib.string()}, {"to", other.string()}});
    EXPECT_EQ(moved, json(1));
    EXPECT_EQ(read_file(other / "g" / "sub" / "deep"), "d");
    EXPECT_FALSE(fs::exists(lib / "g"));
    std::error_code ec;
    // The folder lies outside the TempDir, so it is removed here, with an error_code so cleanup
    // never throws.
    fs::remove_all(other, ec);
}

// ---- path arguments ----

using tevrasol::testing::tree_snapshot;

TEST_F(LibraryCommands, PathArgumentsWithNulAreRefusedAndTouchNothing) {
    // Cut at the NUL, each of these names another file: the library itself (which the sweep
    // of a ".x.part" folder would delete), a file standing in for the library, "notes.txt".
    game("a");
    write_file(lib / ".x.part" / "game.swf", "FWS partial");
    const fs::path notes = tmp.path() / "notes.txt";
    write_file(notes, "my notes");
    const fs::path swf = tmp.path() / "in.swf";
    write_file(swf, "FWS import me");
    const fs::path other = tmp.path() / "other";
    fs::create_directories(other);
    const auto nul = [](const fs::path& p, std::string_view tail = "") { return p.string() + '\0' + std::string(tail); };
    const std::string lib_nul = nul(lib);
    // fileUrl points at port 9 on loopback. The refusal must come before any download registers,
    // as idle() confirms below.
    const json game_request = {{"slug", "g"}, {"title", "G"}, {"fileUrl", "http://127.0.0.1:9/g.swf"}};

    struct Case {
        const char* command;
        json args;
        const char* key;
    };
    const std::vector<Case> cases = {
        {"library_list", {{"dir", lib_nul}}, "dir"},
        {"library_download", {{"dir", lib_nul}, {"game", game_request}}, "dir"},
        {"library_remove", {{"dir", nul(notes)}, {"id", "a"}}, "dir"},
        {"library_remove", {{"dir", nul(lib, "/x")}, {"id", "a"}}, "dir"},
        {"library_read", {{"dir", nul(notes)}, {"id", "a"}}, "dir"},
        {"library_update", {{"dir", lib_nul}, {"id", "a"}, {"patch", {{"favorite", true}}}}, "dir"},
        {"library_reveal", {{"dir", lib_nul}, {"id", "a"}}, "dir"},
        {"library_import", {{"dir", lib_nul}, {"path", swf.string()}}, "dir"},
        {"library_import", {{"dir", lib.string()}, {"path", nul(swf, ".x")}}, "path"},
        {"library_move", {{"from", lib_nul}, {"to", other.string()}}, "from"},
        {"library_move", {{"from", lib.string()}, {"to", nul(other)}}, "to"},
        {"library_usage", {{"path", lib_nul}}, "path"},
        {"open_library_folder", {{"path", lib_nul}}, "path"},
        {"saves_export", {{"path", nul(notes, ".json")}, {"contents", "{}"}}, "path"},
        {"saves_import", {{"path", nul(notes, ".json")}}, "path"},
    };
    // A snapshot of the whole temporary tree taken before the calls must equal the one taken
    // after. No case may create, delete or change anything.
    const auto before = tree_snapshot(tmp.path());
    for (const auto& c : cases) {
        const auto reply = call(c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.command << ": " << reply.body;
        // The message names the argument key and the command, so the check happens while the
        // arguments are decoded.
        EXPECT_EQ(json::parse(reply.body), "invalid args `" + std::string(c.key) + "` for command `" +
                                               c.command + "`: path contains a NUL character")
            << c.command;
    }
    EXPECT_EQ(tree_snapshot(tmp.path()), before);
    EXPECT_TRUE(app.opener_requests().empty());
    EXPECT_TRUE(app.allowed_dirs().empty());
    EXPECT_TRUE(states.downloads.idle());
}

// ---- what killed changes leave behind ----

// Each case lays out what a kill left in the library folder; the listing's sweep must leave
// every game complete under its id and no hidden folder that nothing owns.
TEST_F(LibraryCommands, ListingRecoversWhatAKilledChangeLeft) {
    // A complete game with `swf` as its file, under `name`.
    // A hidden one carries the mark of the program's own folders.
    auto complete = [&](const std::string& name, const std::string& swf) {
        // The record's size equals the game file's length. Overwriting the file later breaks that
        // match, as the broken-one case does.
        json meta = {{"id", "g"}, {"source", "local"}, {"title", "T"}, {"size", swf.size()}};
        write_file(lib / name / "game.json", meta.dump());
        write_file(lib / name / "game.swf", swf);
        if (name.starts_with('.')) {
            ASSERT_TRUE(tevrasol::library::mark_dir(lib / name));
        }
    };
    struct Case {
        std::string what;
        std::function<void()> layout;
        std::vector<std::string> left;  // the names in the folder afterwards
        std::string swf;                // the file of the game "g" afterwards, if listed
        bool running = false;           // a download of "g" runs
    };
    // An .old and a .part, both complete with no final folder, restore the old game. A complete
    // final folder makes .old and .del leftovers go, and a marked .new goes too. An .old without a
    // record, an .old beside a mismatched final game, foreign names and a running download's
    // folders stay.
    const std::vector<Case> cases{
        {"replacement killed between its renames",
         [&] {
             complete(".g.old", "FWS old");
             complete(".g.part", "FWS new");
         },
         {"g"},
         "FWS old"},
        {"replacement killed before the old game went",
         [&] {
             complete(".g.old", "FWS old");
             complete("g", "FWS new");
         },
         {"g"},
         "FWS new"},
        {"replacement killed while the old game was deleted",
         [&] {
             complete("g", "FWS new");
             write_file(lib / ".g.del" / "game.swf", "FW");
             ASSERT_TRUE(tevrasol::library::mark_dir(lib / ".g.del"));
         },
         {"g"},
         "FWS new"},
        {"a running download owns its old game",
         [&] {
             complete(".g.old", "FWS old");
             complete(".g.part", "FWS new");
         },
         {".g.old", ".g.part"},
         "",
         true},
        {"an import or a move killed mid-copy",
         [&] {
             complete("g", "FWS kept");
             write_file(lib / ".h.new" / "game.swf", "FWS par");
             ASSERT_TRUE(tevrasol::library::mark_dir(lib / ".h.new"));
         },
         {"g"},
         "FWS kept"},
        {"an old game without a record is not put back",
         [&] { write_file(lib / ".g.old" / "game.swf", "FWS"); },
         {".g.old"},
         ""},
        {"an old game beside a broken one stays",
         [&] {
             complete(".g.old", "FWS old");
             complete("g", "FWS new");
             write_file(lib / "g" / "game.swf", "FWS ne");
         },
         {".g.old", "g"},
         "FWS ne"},
        {"names the program does not make",
         [&] {
             complete(".G.old", "FWS");
             write_file(lib / ".x.old", "file");
             write_file(lib / ".a b.new" / "f", "x");
         },
         {".G.old", ".a b.new", ".x.old"},
         ""},
    };
    for (const auto& c : cases) {
        fs::remove_all(lib);
        fs::create_directories(lib);
        c.layout();
        // Registered only for the listing and finished right after, so every case starts with an
        // empty registry.
        if (c.running) register_download("g");
        const json list = value("library_list", {{"dir", lib.string()}});
        if (c.running) states.downloads.finish("g");
        EXPECT_EQ(names_in(lib), c.left) << c.what;
        // An empty swf means no game g may be listed.
        if (c.swf.empty()) {
            EXPECT_EQ(list, json::array()) << c.what;
        } else {
            ASSERT_EQ(ids(list), std::vector<std::string>{"g"}) << c.what;
            EXPECT_EQ(read_file(lib / "g" / "game.swf"), c.swf) << c.what;
        }
    }
}

// A copy under way holds its hidden folder: a listing meanwhile leaves it alone.
TEST_F(LibraryCommands, SweepSparesACopyUnderWay) {
    // claim takes the hidden folder and holds it while the returned object lives; commit moves it
    // to the final name.
    auto held = tevrasol::library::StagingDir::claim(lib / ".g.new");
    ASSERT_TRUE(held);
    write_file(held->path() / "game.swf", "FWS");
    value("library_list", {{"dir", lib.string()}});
    EXPECT_TRUE(fs::exists(lib / ".g.new" / "game.swf"));
    // A second claim of the same name is refused while the first holds it.
    EXPECT_EQ(tevrasol::library::StagingDir::claim(lib / ".g.new").error(),
              std::make_error_code(std::errc::device_or_resource_busy));
    ASSERT_TRUE(held->commit(lib / "g"));
    EXPECT_EQ(names_in(lib), std::vector<std::string>{"g"});
}

// A retried move finishes what a killed one began: a game whose copy already stands in the
// target leaves the source, and a broken copy of the same game is replaced.
TEST_F(LibraryCommands, RetriedMoveFinishesAKilledOne) {
    const auto to = tmp.path() / "to";
    // Each record carries its game file size, which tells a complete copy from a broken one.
    auto record = [](const std::string& id, std::size_t size) {
        return json{{"id", id}, {"source", "local"}, {"title", "T"}, {"size", size}}.dump();
    };
    for (const auto& [id, swf] :
         {std::pair{"copied", "FWS copied"}, {"broken", "FWS broken"}, {"fresh", "FWS"}}) {
        write_file(lib / id / "game.json", record(id, std::strlen(swf)));
        write_file(lib / id / "game.swf", swf);
    }
    fs::create_directories(to);
    // The target already holds a full copy of copied and a copy of broken cut to 3 bytes.
    fs::copy(lib / "copied", to / "copied", fs::copy_options::recursive);
    fs::copy(lib / "broken", to / "broken", fs::copy_options::recursive);
    fs::resize_file(to / "broken" / "game.swf", 3);
    write_file(to / ".fresh.new" / "game.swf", "FW");   // a copy that a kill cut short
    write_file(lib / ".gone.del" / "game.swf", "FWS");  // a deletion that a kill cut short
    ASSERT_TRUE(tevrasol::library::mark_dir(to / ".fresh.new"));
    ASSERT_TRUE(tevrasol::library::mark_dir(lib / ".gone.del"));
    // The same id with another record is another game.
    write_file(lib / "other" / "game.json", record("other", 3));
    write_file(lib / "other" / "game.swf", "FWS");
    // other in the target has a record of size 4 and no game file, so the source's other stays.
    write_file(to / "other" / "game.json", record("other", 4));

    // Three games count. copied leaves the source because its copy stands, broken is copied over,
    // and fresh replaces the cut-short .fresh.new. The marked .gone.del in the source is removed.
    EXPECT_EQ(value("library_move", {{"from", lib.string()}, {"to", to.string()}}), json(3));
    EXPECT_EQ(names_in(lib), std::vector<std::string>{"other"});
    EXPECT_EQ(names_in(to), (std::vector<std::string>{"broken", "copied", "fresh", "other"}));
    EXPECT_EQ(read_file(to / "broken" / "game.swf"), "FWS broken");
    EXPECT_EQ(read_file(to / "copied" / "game.swf"), "FWS copied");
}

namespace {

// A tiny file system of its own (needs root); removed with the object.
struct TinyFileSystem {
    // Mounts a tmpfs of the given size at at. mounted is true only when running as root and the
    // mount command succeeded.
    fs::path where;
    bool mounted = false;
    TinyFileSystem(const fs::path& at, const std::string& size) : where(at) {
        fs::create_directories(at);
        const std::string cmd = "mount -t tmpfs -o size=" + size + " tmpfs '" + at.string() + "' 2>/dev/null";
        mounted = ::geteuid() == 0 && std::system(cmd.c_str()) == 0;
    }
    ~TinyFileSystem() {
        // A lazy unmount, so open handles do not block it.
        if (mounted) (void)std::system(("umount -l '" + where.string() + "'").c_str());
    }
};

}  // namespace

// A full disk answers what the system said, and leaves no half-copied game behind.
TEST_F(LibraryCommands, FullDiskAnswersNoSpaceLeft) {
    TinyFileSystem tiny(tmp.path() / "tiny", "1m");
    if (!tiny.mounted) GTEST_SKIP() << "cannot mount a small tmpfs (needs root)";
    // 3 MiB with a valid signature cannot fit into the 1 MiB file system.
    std::string big(3 << 20, 'x');
    big.replace(0, 3, "FWS");
    write_file(tmp.path() / "Big.swf", big);
    write_file(lib / "big" / "game.json", json{{"id", "big"}, {"source", "local"}, {"title", "T"}}.dump());
    write_file(lib / "big" / "game.swf", big);

    const auto into = tiny.where / "lib";
    EXPECT_EQ(value("library_import", {{"dir", into.string()}, {"path", (tmp.path() / "Big.swf").string()}}),
              json({{"error", "No space left on device"}}));
    // The failed import leaves neither a game folder nor a staging folder in the target.
    EXPECT_EQ(names_in(into), std::vector<std::string>{});
    // The move error names the game and the file being written, then the system message; the
    // target stays empty afterwards.
    EXPECT_EQ(value("library_move", {{"from", lib.string()}, {"to", into.string()}}),
              json({{"error", "cannot move big: game.swf: No space left on device"}}));
    EXPECT_EQ(names_in(into), std::vector<std::string>{});
    // The source game is untouched after the failed move.
    EXPECT_EQ(read_file(lib / "big" / "game.swf"), big);
}
