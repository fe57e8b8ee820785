/*
 * Exercises the JSON settings store and the store service that exposes it through named
 * operations. SettingsStore lays a file's object over the given defaults and treats an unreadable
 * file as absent until the next save moves it aside. It saves through a temporary file that does
 * not outlive the save. StoreService resolves plain file names inside one data folder and passes
 * registry requests to the matching store. It queues automatic saves through an injected
 * scheduler, which these tests replace with one whose tasks they run by hand.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "shell/core/platform/file_io.hpp"
#include "shell/core/bridge/service_registry.hpp"
#include "shell/core/services/settings_store.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/killed_writer.hpp"
#include "tests/support/temp_dir.hpp"

using nlohmann::json;
using tevrasol::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Reads the file back with the same file_io reader the shell uses; value() assumes that the read
// succeeded.
std::string slurp(const fs::path& p) { return shell::file_io::read_file(p).value(); }
// Binary mode keeps the bytes exactly as given, including the invalid UTF-8 that some cases write.
void spit(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Sorted, so the listing can be compared with a fixed list whatever order the directory
    // yields.
    std::sort(out.begin(), out.end());
    return out;
}

// A scheduler that keeps the tasks for the test to run.
struct ManualScheduler {
    // Each entry holds the delay a save asked for and its task, in the order they were scheduled.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> tasks;
    shell::Scheduler fn() {
        // Captures this, so the ManualScheduler must outlive every service that was given this
        // function.
        return [this](std::chrono::milliseconds d, std::function<void()> t) { tasks.emplace_back(d, std::move(t)); };
    }
};

// Calls a service operation and answers its result (the store handlers answer at once).
shell::Result<json> call(const shell::ServiceRegistry& reg, std::string_view op, const json& args) {
    // Stays empty unless the handler answers before it returns; value() then throws
    // bad_optional_access, which fails the test.
    std::optional<shell::Result<json>> out;
    const auto* handler = reg.find(op);
    if (handler == nullptr) return shell::unexpected("no operation " + std::string(op));
    (*handler)(args, [&](shell::Result<json> r) { out = std::move(r); });
    return out.value();
}

// nlohmann::json objects keep their keys sorted, which is why saved files and entry listings below
// come out in alphabetical order.
const json kDefaults = {{"setupComplete", false}, {"libraryDir", nullptr}, {"playerVolume", 0.75}};

}  // namespace

TEST(SettingsStore, MissingFileGivesDefaultsAndSaveWritesIndentedJson) {
    TempDir dir;
    const auto file = dir.path() / "data" / "settings.json";
    shell::SettingsStore store(file, kDefaults);
    EXPECT_EQ(store.entries(), kDefaults);
    // Loading alone creates neither the file nor its data folder.
    EXPECT_FALSE(fs::exists(file));

    store.set("libraryDir", "/home/u/Games");
    // Saving creates the missing data folder and writes two-space indentation with no trailing
    // newline.
    ASSERT_TRUE(store.save());
    EXPECT_EQ(slurp(file), "{\n  \"libraryDir\": \"/home/u/Games\",\n  \"playerVolume\": 0.75,\n  \"setupComplete\": false\n}");
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"settings.json"});  // no temporary left

    // Members of the file are laid over the defaults; keys missing from the file keep them.
    spit(file, R"({"setupComplete": true, "extra": [1, 2]})");
    shell::SettingsStore again(file, kDefaults);
    // extra is kept even though no default names it.
    EXPECT_EQ(again.entries(), (json{{"setupComplete", true}, {"libraryDir", nullptr}, {"playerVolume", 0.75},
                                     {"extra", {1, 2}}}));
}

TEST(SettingsStore, UnparsableFileGivesDefaultsAndIsKeptAsideAtNextSave) {
    // Five unusable contents: cut-off JSON, an array, a bare string, an empty file, and a string
    // holding a byte that is not UTF-8; only a JSON object is taken.
    for (std::string bad : std::vector<std::string>{"{\"setupComplete\": tru", "[1, 2]", "\"text\"", "", "{\"a\": \"\xff\"}"}) {
        TempDir dir;
        const auto file = dir.path() / "settings.json";
        spit(file, bad);
        shell::SettingsStore store(file, kDefaults);
        EXPECT_EQ(store.entries(), kDefaults) << bad;
        EXPECT_EQ(slurp(file), bad);  // nothing is touched before a save
        store.set("setupComplete", true);
        ASSERT_TRUE(store.save());
        EXPECT_EQ(json::parse(slurp(file))["setupComplete"], true);
        // The save keeps the old bytes under the same name with .corrupt added, so nothing from
        // the unreadable file is lost.
        EXPECT_EQ(slurp(dir.path() / "settings.json.corrupt"), bad);
    }
}

TEST(SettingsStore, FailedSaveKeepsTheOldFile) {
    TempDir dir;
    const auto file = dir.path() / "settings.json";
    spit(file, R"({"a": 1})");
    shell::SettingsStore store(file, json::object());
    // With 100 characters, the new content is far larger than the 16 bytes the limit below allows.
    store.set("a", std::string(100, 'x'));
    shell::Result<void> saved;
    {
        // Any write past 16 bytes fails, as on a full disk.
        tevrasol::testing::FileSizeLimit limit(16);
        // The limit lasts only for this block, so the reads that follow work normally.
        saved = store.save();
    }
    ASSERT_FALSE(saved);
    // The error text carries the folder path, so a report shows where the write failed.
    EXPECT_NE(saved.error().find(dir.path().string()), std::string::npos) << saved.error();
    EXPECT_EQ(slurp(file), R"({"a": 1})");
    // The store is still dirty, so a later save tries again with the same changes.
    EXPECT_TRUE(store.dirty());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);  // no temporary file left
}

TEST(StoreService, AutomaticSaveRunsAfterTheLastChangeAndAtShutdown) {
    TempDir dir;
    ManualScheduler scheduler;
    const auto file = dir.path() / "activity.json";
    {
        // The service is declared before the registry, so its destructor runs last when the block
        // ends; that is when the pending change below gets saved.
        shell::StoreService service(dir.path(), scheduler.fn());
        shell::ServiceRegistry reg;
        shell::register_store_service(reg, service);
        // With autoSaveMs at 200, each change queues a save with that delay.
        ASSERT_TRUE(call(reg, "store.load", {{"path", "activity.json"}, {"autoSaveMs", 200}}));
        ASSERT_TRUE(call(reg, "store.set", {{"path", "activity.json"}, {"key", "a"}, {"value", 1}}));
        ASSERT_TRUE(call(reg, "store.set", {{"path", "activity.json"}, {"key", "b"}, {"value", 2}}));
        // There is one task per change, and none is cancelled, so the store itself must tell an
        // outdated task from the current one.
        ASSERT_EQ(scheduler.tasks.size(), 2u);
        EXPECT_EQ(scheduler.tasks[0].first, std::chrono::milliseconds(200));
        scheduler.tasks[0].second();  // superseded by the second change
        EXPECT_FALSE(fs::exists(file));
        // Only the task of the latest change writes, and it writes both keys.
        scheduler.tasks[1].second();
        EXPECT_EQ(json::parse(slurp(file)), (json{{"a", 1}, {"b", 2}}));

        ASSERT_TRUE(call(reg, "store.delete", {{"path", "activity.json"}, {"key", "a"}}));
        // The delete queues a third save that this block never runs.
        EXPECT_EQ(scheduler.tasks.size(), 3u);
    }
    // The service saved the pending change when it ended; a task that fires afterwards is harmless.
    EXPECT_EQ(json::parse(slurp(file)), (json{{"b", 2}}));
    scheduler.tasks[2].second();
}

TEST(StoreService, Operations) {
    TempDir dir;
    shell::StoreService service(dir.path(), nullptr);
    shell::ServiceRegistry reg;
    shell::register_store_service(reg, service);
    const json p = {{"path", "settings.json"}};
    // Copies the shared path argument and merges the extra keys into it for one call.
    auto with = [&](json extra) {
        json a = p;
        a.update(extra);
        return a;
    };
    ASSERT_TRUE(call(reg, "store.load", with({{"defaults", kDefaults}, {"autoSaveMs", 100}})));
    // entries answers [key, value] pairs in key order.
    EXPECT_EQ(*call(reg, "store.entries", p),
              json::parse(R"([["libraryDir", null], ["playerVolume", 0.75], ["setupComplete", false]])"));
    ASSERT_TRUE(call(reg, "store.set", with({{"key", "librarySort"}, {"value", "name"}})));
    EXPECT_EQ(*call(reg, "store.get", with({{"key", "librarySort"}})), "name");
    // A missing key gives null, not an error.
    EXPECT_EQ(*call(reg, "store.get", with({{"key", "nothing"}})), nullptr);
    EXPECT_EQ(*call(reg, "store.has", with({{"key", "librarySort"}})), true);
    // Four keys: the three defaults plus librarySort.
    EXPECT_EQ(*call(reg, "store.length", p), 4);
    EXPECT_EQ(*call(reg, "store.keys", p), json({"libraryDir", "librarySort", "playerVolume", "setupComplete"}));
    EXPECT_EQ(*call(reg, "store.delete", with({{"key", "librarySort"}})), true);
    // A second delete finds nothing and answers false.
    EXPECT_EQ(*call(reg, "store.delete", with({{"key", "librarySort"}})), false);
    ASSERT_TRUE(call(reg, "store.clear", p));
    EXPECT_EQ(*call(reg, "store.length", p), 0);
    ASSERT_TRUE(call(reg, "store.reset", p));
    // reset brings back the defaults from the load after clear emptied the store; values follow
    // key order: libraryDir, playerVolume, setupComplete.
    EXPECT_EQ(*call(reg, "store.values", p), json({nullptr, 0.75, false}));
    ASSERT_TRUE(call(reg, "store.save", p));
    // The file is changed behind the store's back; reload reads it again, so the outside change
    // shows.
    spit(dir.path() / "settings.json", R"({"setupComplete": true})");
    ASSERT_TRUE(call(reg, "store.reload", p));
    EXPECT_EQ(*call(reg, "store.get", with({{"key", "setupComplete"}})), true);

    // Refused input: a path that leaves the data folder, bad defaults or delay, missing keys.
    struct Bad {
        const char* op;
        json args;
        const char* error;
    };
    // The NUL case is 15 bytes (settings.json, a NUL, then x), and its message names the NUL
    // instead of echoing the path.
    const std::vector<Bad> bad = {
        {"store.load", {{"path", "../escape.json"}}, "invalid store path: ../escape.json"},
        {"store.load", {{"path", "a/b.json"}}, "invalid store path: a/b.json"},
        {"store.load", {{"path", "a\\b.json"}}, "invalid store path: a\\b.json"},
        {"store.load", {{"path", "c:b.json"}}, "invalid store path: c:b.json"},
        {"store.set", {{"path", ".."}, {"key", "k"}, {"value", 1}}, "invalid store path: .."},
        {"store.load", {{"path", ""}}, "invalid store path: "},
        {"store.load", {{"path", std::string("settings.json\0x", 15)}}, "invalid store path: path contains a NUL character"},
        {"store.load", {{"path", 5}}, "argument `path` must be a string"},
        {"store.entries", json::object(), "missing argument `path`"},
        {"store.load", {{"path", "x.json"}, {"defaults", {1}}}, "argument `defaults` must be an object"},
        {"store.load", {{"path", "x.json"}, {"autoSaveMs", -1}},
         "argument `autoSaveMs` must be a non-negative integer or a boolean"},
        {"store.set", with({{"key", "k"}}), "missing argument `value`"},
        {"store.get", p, "missing argument `key`"},
    };
    for (const auto& b : bad) {
        auto r = call(reg, b.op, b.args);
        ASSERT_FALSE(r) << b.op << " " << b.args;
        EXPECT_EQ(r.error(), b.error);
    }
    // The refused escape must not have created a file above the data folder.
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.json"));
}

TEST(SettingsStore, AKilledSaveLeavesNothingAfterTheNextStartOrSave) {
    TempDir dir;
    const auto file = dir.path() / "settings.json";
    spit(file, "{\"a\": 1}");
    spit(dir.path() / ".window-state.json", "{}");
    // Simulates a save killed mid-write, leaving its temporary file beside each target, including
    // a name that starts with a dot.
    tevrasol::testing::leave_killed_temp(file);
    tevrasol::testing::leave_killed_temp(dir.path() / ".window-state.json");

    shell::StoreService service(dir.path(), nullptr);  // the next start
    // Starting the service removes those leftovers and keeps the real files.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".window-state.json", "settings.json"}));

    // A fresh leftover appears after startup; load ignores it and reads the real file.
    tevrasol::testing::leave_killed_temp(file);
    auto store = service.load("settings.json");
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->entries(), json({{"a", 1}}));
    (*store)->set("a", 2);
    ASSERT_TRUE((*store)->save());  // the next save
    // The save also clears the leftover, so only the two real files remain.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".window-state.json", "settings.json"}));
    EXPECT_EQ(slurp(file), "{\n  \"a\": 2\n}");
}
