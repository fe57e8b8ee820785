// Crash safety: the real commands run in a child process (the invoke driver) and are killed
// with SIGKILL at seeded random moments. Afterwards every earlier game must still be whole,
// no listed game may be shorter or longer than its record says, the next listing must leave
// no hidden folder behind, and the operation, retried, must complete.
//
// TEVRASOL_CRASH_SEED sets the seed (a failure prints the seed and the moment of the kill);
// TEVRASOL_CRASH_KILLS the number of kills per case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "src/lib/command.hpp"
#include "tests/support/files.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/recording_app_handle.hpp"
#include "tests/support/temp_dir.hpp"

using namespace tevrasol::lib;
using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tevrasol::testing::read_file;
using tevrasol::testing::write_file;

namespace {

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// An SWF-looking file of `size` bytes whose content tells `tag` apart.
std::string game_bytes(const std::string& tag, std::size_t size) {
    std::string out = "FWS" + tag;
    out.reserve(size);
    std::uint32_t x = static_cast<std::uint32_t>(std::hash<std::string>{}(tag));
    while (out.size() < size) {
        x = x * 1664525u + 1013904223u;
        out.push_back(static_cast<char>('a' + (x >> 24) % 26));
    }
    out.resize(size);
    return out;
}

// "id (size bytes)" for each game: what a failure shows instead of whole files.
std::string summary(const std::map<std::string, std::string>& games) {
    std::string out;
    for (const auto& [id, swf] : games) out += id + " (" + std::to_string(swf.size()) + ") ";
    return out;
}

struct CrashSafety : ::testing::Test {
    tevrasol::testing::TempDir tmp;
    tevrasol::testing::RecordingAppHandle app{tmp.path() / "data"};
    ManagedStates states;
    shell::WorkerPool pool;
    Runtime rt{app, states, pool};
    unsigned seed = static_cast<unsigned>(env_int("TEVRASOL_CRASH_SEED", 20261213));
    int kills = env_int("TEVRASOL_CRASH_KILLS", 10);
    std::mt19937 rng{seed};

    // Starts the invoke driver on `command`; its output goes nowhere. Large arguments go
    // through a file.
    pid_t spawn(const std::string& command, const json& args) {
        std::string text = args.dump();
        if (text.size() > 64 * 1024) {
            const fs::path file = tmp.path() / "args.json";
            write_file(file, text);
            text = file.string();
            text.insert(0, 1, '@');  // not `"@" + ...`: a false -Wrestrict of GCC 12 at -O3
        }
        const std::string data = (tmp.path() / "data").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("TEVRASOL_DATA_DIR", data.c_str(), 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(TEVRASOL_INVOKE_PATH, TEVRASOL_INVOKE_PATH, command.c_str(), text.c_str(), nullptr);
            ::_exit(127);
        }
        return pid;
    }

    // Runs the command in a child to its end; answers how long it took.
    std::chrono::microseconds run_whole(const std::string& command, const json& args) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = spawn(command, args);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << " " << args.dump();
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                     start);
    }

    // Runs the command in a child and kills it after `delay`.
    void run_killed(const std::string& command, const json& args, std::chrono::microseconds delay) {
        const pid_t pid = spawn(command, args);
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

    // Moments to kill at: spread from about when the driver has started to a little after
    // the whole command took, measured once.
    std::vector<std::chrono::microseconds> moments(std::chrono::microseconds startup,
                                                   std::chrono::microseconds whole) {
        const auto lo = startup.count() / 2;
        const auto hi = std::max(lo + 1, whole.count() + whole.count() / 10);
        std::uniform_int_distribution<long long> pick(lo, hi);
        std::vector<std::chrono::microseconds> out;
        for (int i = 0; i < kills; ++i) out.emplace_back(pick(rng));
        return out;
    }

    std::chrono::microseconds startup() {
        return run_whole("library_list", {{"dir", (tmp.path() / "none").string()}});
    }

    json call(std::string_view name, json args) {
        auto r = invoke_blocking(rt, name, Payload::from_json(std::move(args)));
        EXPECT_TRUE(r.ok) << name << ": " << r.body;
        return json::parse(r.body);
    }

    // Lists `dir` as the next start does and checks what the list promises: every listed
    // game's file is exactly as long as its record says, and nothing hidden is left.
    std::map<std::string, std::string> listed_games(const fs::path& dir, const std::string& when) {
        std::map<std::string, std::string> games;
        for (const auto& e : call("library_list", {{"dir", dir.string()}})) {
            const std::string swf = read_file(e["swfPath"].get<std::string>());
            EXPECT_EQ(swf.size(), e["size"].get<std::uint64_t>()) << "truncated game " << e["id"] << when;
            games[e["id"].get<std::string>()] = swf;
        }
        // Nothing else stays: no hidden folder, and no folder that is not a listed game.
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            EXPECT_TRUE(games.contains(name)) << "left behind: " << name << when;
        }
        return games;
    }

    std::string when(int i, std::chrono::microseconds at) const {
        return " (kill " + std::to_string(i) + " at " + std::to_string(at.count()) + " us, seed " +
               std::to_string(seed) + ")";
    }

    // A game written straight to disk, as an earlier program run left it.
    void put_game(const fs::path& dir, const std::string& id, const std::string& swf) {
        write_file(dir / id / "game.swf", swf);
        write_file(dir / id / "game.json",
                   json{{"id", id}, {"source", "local"}, {"title", id}, {"size", swf.size()}, {"addedAt", 1}}
                       .dump());
    }
};

TEST_F(CrashSafety, Import) {
    const fs::path lib = tmp.path() / "lib";
    std::map<std::string, std::string> earlier{{"kept", game_bytes("kept", 4096)}};
    put_game(lib, "kept", earlier["kept"]);
    const std::string file = game_bytes("import", 8 << 20);
    write_file(tmp.path() / "Big Game.swf", file);
    const json args = {{"dir", lib.string()}, {"path", (tmp.path() / "Big Game.swf").string()}};

    const auto whole = run_whole("library_import", args);
    int i = 0;
    for (const auto at : moments(startup(), whole)) {
        run_killed("library_import", args, at);
        const auto games = listed_games(lib, when(i, at));
        for (const auto& [id, swf] : earlier) EXPECT_TRUE(games.at(id) == swf) << id << when(i, at);
        for (const auto& [id, swf] : games) {
            if (!earlier.contains(id)) {
                EXPECT_TRUE(swf == file) << id << when(i, at);
            }
        }
        ++i;
    }
    const json entry = call("library_import", args);
    EXPECT_TRUE(read_file(lib / entry["id"].get<std::string>() / "game.swf") == file);
}

// Downloads of a new game and of one that is already in the library, from a body that
// trickles in so that kills land in every phase.
TEST_F(CrashSafety, Download) {
    tevrasol::testing::HttpTestServer server;
    const fs::path lib = tmp.path() / "lib";
    const std::string old_swf = game_bytes("old", 8192);
    const std::string new_swf = game_bytes("new", 2 << 20);
    tevrasol::testing::ScriptedReply body;
    body.pieces = {{new_swf.substr(0, 1 << 20), 1, 0ms}};
    for (std::size_t at = 1 << 20; at < new_swf.size(); at += 64 << 10)
        body.pieces.push_back({new_swf.substr(at, 64 << 10), 1, 4ms});
    server.on("/game.swf", body);
    server.on("/cover.png", tevrasol::testing::ScriptedReply::ok("PNG", {{"Content-Type", "image/png"}}));
    auto request = [&](const std::string& slug) {
        return json{{"dir", lib.string()},
                    {"game",
                     {{"slug", slug},
                      {"title", slug},
                      {"players", 1},
                      {"fileUrl", server.url("/game.swf")},
                      {"thumbnailUrl", server.url("/cover.png")}}}};
    };
    put_game(lib, "kept", game_bytes("kept", 4096));
    const std::string kept = read_file(lib / "kept" / "game.swf");

    const auto startup_time = startup();
    const auto whole = run_whole("library_download", request("calibration"));
    int i = 0;
    for (const auto at : moments(startup_time, whole)) {
        // A new game: afterwards it is complete or absent.
        const std::string fresh = "fresh-" + std::to_string(i);
        run_killed("library_download", request(fresh), at);
        auto games = listed_games(lib, when(i, at));
        EXPECT_TRUE(games.at("kept") == kept) << when(i, at);
        if (games.contains(fresh)) {
            EXPECT_TRUE(games.at(fresh) == new_swf) << when(i, at);
        }

        // A replaced game: afterwards the old one or the new one, whole, never neither.
        put_game(lib, "again", old_swf);
        run_killed("library_download", request("again"), at);
        games = listed_games(lib, when(i, at));
        EXPECT_TRUE(games.at("kept") == kept) << when(i, at);
        ASSERT_TRUE(games.contains("again")) << "replaced game lost" << when(i, at);
        EXPECT_TRUE(games.at("again") == old_swf || games.at("again") == new_swf) << when(i, at);

        call("library_download", request("again"));
        EXPECT_TRUE(read_file(lib / "again" / "game.swf") == new_swf) << when(i, at);
        fs::remove_all(lib / "again");
        ++i;
    }
    call("library_download", request("fresh-0"));
    EXPECT_TRUE(read_file(lib / "fresh-0" / "game.swf") == new_swf);
}

// Moves to and fro between two folders: after each kill every game is whole in one of them
// (or, killed after a copy stood, in both), and the retried move takes all of them across.
void move_to_and_fro(CrashSafety& t, const fs::path& a, const fs::path& b, int games, std::size_t size) {
    std::map<std::string, std::string> all;
    for (int g = 0; g < games; ++g) {
        const std::string id = "game-" + std::to_string(g);
        all[id] = game_bytes(id, size);
        t.put_game(a, id, all[id]);
    }
    const auto startup_time = t.startup();
    const auto whole = t.run_whole("library_move", {{"from", a.string()}, {"to", b.string()}});
    fs::path from = b, to = a;
    int i = 0;
    for (const auto at : t.moments(startup_time, whole)) {
        const json args = {{"from", from.string()}, {"to", to.string()}};
        t.run_killed("library_move", args, at);
        const auto there = t.listed_games(to, t.when(i, at));
        auto here = t.listed_games(from, t.when(i, at));
        for (const auto& [id, swf] : all) {
            const bool in_to = there.contains(id), in_from = here.contains(id);
            EXPECT_TRUE(in_to || in_from) << id << " lost" << t.when(i, at);
            if (in_to) {
                EXPECT_TRUE(there.at(id) == swf) << id << t.when(i, at);
            }
            if (in_from) {
                EXPECT_TRUE(here.at(id) == swf) << id << t.when(i, at);
            }
        }
        t.call("library_move", args);
        const auto moved = t.listed_games(to, t.when(i, at));
        EXPECT_TRUE(moved == all) << "after the retry: " << summary(moved) << t.when(i, at);
        const auto stayed = t.listed_games(from, t.when(i, at));
        EXPECT_TRUE(stayed.empty()) << "stranded after the retry: " << summary(stayed) << t.when(i, at);
        std::swap(from, to);
        ++i;
    }
}

TEST_F(CrashSafety, MoveOnOneFileSystem) {
    move_to_and_fro(*this, tmp.path() / "a", tmp.path() / "b", 60, 2048);
}

TEST_F(CrashSafety, MoveAcrossFileSystems) {
    const fs::path other = tmp.path() / "other";
    fs::create_directories(other);
    const std::string mount = "mount -t tmpfs -o size=256m tmpfs '" + other.string() + "' 2>/dev/null";
    if (::geteuid() != 0 || std::system(mount.c_str()) != 0)
        GTEST_SKIP() << "no second file system: mounting a tmpfs needs root";
    struct Unmount {
        fs::path at;
        ~Unmount() { (void)std::system(("umount -l '" + at.string() + "'").c_str()); }
    } unmount{other};
    move_to_and_fro(*this, tmp.path() / "disk", other / "lib", 6, 4 << 20);
}

// A backup written over an older one: afterwards the old or the new file, whole; the next
// export of the same file completes and leaves no temporary file beside it.
TEST_F(CrashSafety, SavesExport) {
    const fs::path backup = tmp.path() / "backups" / "saves.json";
    const std::string old_text = json{{"saves", game_bytes("old", 1000)}}.dump();
    const std::string new_text = json{{"saves", game_bytes("new", 4 << 20)}}.dump();
    write_file(backup, old_text);
    const json args = {{"path", backup.string()}, {"contents", new_text}};
    const auto startup_time = startup();
    const auto whole = run_whole("saves_export", args);
    int i = 0;
    for (const auto at : moments(startup_time, whole)) {
        write_file(backup, old_text);
        run_killed("saves_export", args, at);
        const std::string now = read_file(backup);
        EXPECT_TRUE(now == old_text || now == new_text)
            << "backup of " << now.size() << " bytes" << when(i, at);
        call("saves_export", args);
        EXPECT_TRUE(read_file(backup) == new_text) << when(i, at);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(backup.parent_path()))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"saves.json"}) << when(i, at);
        ++i;
    }
}

// Shell files written by one replace: the settings store's file and the executable the
// updater replaces. Killed at any moment, the file is the old one or the new one, whole; the
// next write of it completes and leaves nothing else in its folder.
TEST_F(CrashSafety, StoreSaveAndExecutableReplace) {
    const fs::path store = tmp.path() / "store" / "settings.json";
    const fs::path exe = tmp.path() / "app" / "tevrasol";
    const fs::path source = tmp.path() / "new-exe";
    const std::string new_exe = game_bytes("exe", 8 << 20);
    write_file(source, new_exe);
    struct Case {
        const char* name;
        fs::path file;
        std::string old_bytes, new_bytes;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases{
        {"store save",
         store,
         "{\n  \"k\": \"old\"\n}",
         "{\n  \"k\": \"" + std::string(2 << 20, 'x') + "\"\n}",
         {"store", store.string(), "k", std::to_string(2 << 20)}},
        {"executable replace", exe, "old executable", new_exe, {"replace", exe.string(), source.string()}},
    };
    auto run = [&](const Case& c, std::optional<std::chrono::microseconds> kill_at) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<char*> argv{const_cast<char*>(TEVRASOL_CRASH_WRITER_PATH)};
            for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(TEVRASOL_CRASH_WRITER_PATH, argv.data());
            ::_exit(127);
        }
        if (kill_at) {
            std::this_thread::sleep_for(*kill_at);
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!kill_at) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        }
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                     start);
    };
    for (const auto& c : cases) {
        write_file(c.file, c.old_bytes);
        const auto whole = run(c, std::nullopt);
        int i = 0;
        for (const auto at : moments(whole / 4, whole)) {
            write_file(c.file, c.old_bytes);
            run(c, at);
            const std::string now = read_file(c.file);
            EXPECT_TRUE(now == c.old_bytes || now == c.new_bytes)
                << c.name << ": " << now.size() << " bytes" << when(i, at);
            run(c, std::nullopt);
            EXPECT_TRUE(read_file(c.file) == c.new_bytes) << c.name << when(i, at);
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(c.file.parent_path()))
                names.push_back(e.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{c.file.filename().string()}) << c.name << when(i, at);
            ++i;
        }
    }
}

}  // namespace
