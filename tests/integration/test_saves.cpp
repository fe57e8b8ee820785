#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>

#include "shell/core/logging.hpp"
#include "src/lib/command.hpp"
#include "src/support/saves.hpp"
#include "tests/support/files.hpp"
#include "tests/support/recording_app_handle.hpp"
#include "tests/support/temp_dir.hpp"

using namespace tevrasol;
namespace tt = tevrasol::testing;
namespace fs = std::filesystem;
using nlohmann::json;

using tevrasol::testing::read_file;
using tevrasol::testing::write_file;

namespace {

// A file of `size` zero bytes without writing them.
void sparse(const fs::path& p, off_t size) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

struct Saves : ::testing::Test {
    tt::TempDir dir;
    std::shared_ptr<shell::logging::MemorySink> log = std::make_shared<shell::logging::MemorySink>();
    void SetUp() override { shell::logging::add_output(log); }
    void TearDown() override { shell::logging::remove_output(log); }
    bool logged(std::string_view text) {
        for (const auto& line : log->lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
};
}  // namespace

TEST_F(Saves, BadPathsTouchNoFile) {
    for (std::string name : {"saves.json.txt", "saves", ".json", "saves."}) {
        const fs::path p = dir.path() / name;
        EXPECT_EQ(support::saves_export(p.string(), "{}").error(), "invalid-path") << name;
        EXPECT_FALSE(fs::exists(p)) << name;
        write_file(p, "{}");
        EXPECT_EQ(support::saves_import(p.string()).error(), "invalid-path") << name;
        fs::remove(p);
    }
    EXPECT_EQ(entries(dir.path()), 0u);
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(Saves, ExportReplacesAnExistingFileWholeAndImportReadsItBack) {
    const fs::path p = dir.path() / "backup.JSON";
    write_file(p, std::string(4096, 'x'));
    const std::string text = "{\"format\":\"tevrasol-saves\",\"note\":\"caf\xC3\xA9\"}";
    ASSERT_TRUE(support::saves_export(p.string(), text).has_value());
    EXPECT_EQ(read_file(p), text);
    EXPECT_EQ(entries(dir.path()), 1u);  // no temporary file left beside it
    EXPECT_TRUE(logged("[tevrasol_lib::support][INFO] saves exported to " + p.string()));

    auto back = support::saves_import(p.string());
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, text);
    EXPECT_TRUE(logged("[tevrasol_lib::support][INFO] saves imported from " + p.string()));
}

TEST_F(Saves, ExportIntoAMissingFolderFailsAndCreatesNothing) {
    const fs::path p = dir.path() / "missing" / "saves.json";
    auto r = support::saves_export(p.string(), "{}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No such file or directory");
    EXPECT_FALSE(fs::exists(p.parent_path()));
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(Saves, FailedExportKeepsTheEarlierBackup) {
    const fs::path p = dir.path() / "saves.json";
    write_file(p, "earlier backup");
    // Let no file grow past 1 KiB, so the write fails half-way.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto r = support::saves_export(p.string(), std::string(64 * 1024, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "File too large");
    EXPECT_EQ(read_file(p), "earlier backup");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST_F(Saves, ImportLimitIsSixtyFourMebibytes) {
    const fs::path exact = dir.path() / "exact.json";
    sparse(exact, static_cast<off_t>(support::kMaxSavesBytes));
    auto read = support::saves_import(exact.string());
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->size(), support::kMaxSavesBytes);

    const fs::path over = dir.path() / "over.json";
    sparse(over, static_cast<off_t>(support::kMaxSavesBytes + 1));
    EXPECT_EQ(support::saves_import(over.string()).error(), "too-large");
}

TEST_F(Saves, ImportErrors) {
    const fs::path bad = dir.path() / "bad.json";
    write_file(bad, "{\"a\":\"\xFF\"}");
    EXPECT_EQ(support::saves_import(bad.string()).error(), "invalid utf-8 sequence of 1 bytes from index 6");
    EXPECT_EQ(support::saves_import((dir.path() / "none.json").string()).error(),
              "No such file or directory");
    fs::create_directory(dir.path() / "folder.json");
    EXPECT_EQ(support::saves_import((dir.path() / "folder.json").string()).error(), "Is a directory");
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(Saves, CommandsThroughTheBoundary) {
    tt::RecordingAppHandle app{dir.path()};
    lib::ManagedStates states;
    shell::WorkerPool pool;
    lib::Runtime rt{app, states, pool};
    const std::string p = (dir.path() / "s.json").string();

    auto exported = lib::invoke_blocking(
        rt, "saves_export", lib::Payload::from_json(json{{"path", p}, {"contents", "{\"x\":\"\\\"\"}"}}));
    EXPECT_TRUE(exported.ok);
    EXPECT_EQ(exported.body, "null");
    auto imported = lib::invoke_blocking(rt, "saves_import", lib::Payload::from_json(json{{"path", p}}));
    EXPECT_TRUE(imported.ok);
    EXPECT_EQ(json::parse(imported.body), "{\"x\":\"\\\"\"}");
    auto invalid = lib::invoke_blocking(rt, "saves_import", lib::Payload::from_json(json{{"path", "a.txt"}}));
    EXPECT_FALSE(invalid.ok);
    EXPECT_EQ(invalid.body, "\"invalid-path\"");
}

TEST_F(Saves, OpenLogFolderCreatesAndOpensIt) {
    tt::RecordingAppHandle app{dir.path() / "data"};
    ASSERT_TRUE(support::open_log_folder(app).has_value());
    EXPECT_TRUE(fs::is_directory(dir.path() / "data" / "logs"));
    ASSERT_EQ(app.opener_requests().size(), 1u);
    EXPECT_EQ(app.opener_requests()[0]["opener"], "open_path");
    EXPECT_EQ(app.opener_requests()[0]["target"], (dir.path() / "data" / "logs").string());

    app.fail_opener("no file manager");
    EXPECT_EQ(support::open_log_folder(app).error(), "no file manager");

    write_file(dir.path() / "blocker", "");
    tt::RecordingAppHandle blocked{dir.path() / "blocker"};
    EXPECT_EQ(support::open_log_folder(blocked).error().empty(), false);
    EXPECT_TRUE(blocked.opener_requests().empty());
}
