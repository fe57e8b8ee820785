/*
 * Exercises the saves backup functions against real files. saves_export must refuse names without
 * a proper JSON ending, replace a file whole or leave the earlier one untouched when it fails,
 * choose between writing in place and renaming a temporary file over the target, and remove what a
 * killed export of the same file left. saves_import must refuse anything but a regular file
 * without blocking, enforce an inclusive size cap and check UTF-8. The Saves fixture sends logging
 * to a memory sink for the length of each test, so tests can check which lines were logged and
 * which were not. The last tests drive the same operations through the command boundary and open
 * the log folder through a recording app handle.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>

#include "shell/core/base/logging.hpp"
#include "src/lib/command.hpp"
#include "src/support/saves.hpp"
#include "tests/support/files.hpp"
#include "tests/support/filesystems.hpp"
#include "tests/support/killed_writer.hpp"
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
    // O_TRUNC empties an existing file, and ftruncate then extends it with a hole. An ASSERT in a
    // void helper returns only from the helper, so the calling test records the failure but keeps
    // running.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// Counts every name directly in dir, hidden ones included, without recursing. Tests compare this
// count before and after an export to prove no temporary file was left beside the target.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A non-fatal EXPECT lets the helper return a value. When stat fails, the zeroed struct is
// returned and the path is printed with the failure.
struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

// Sets or clears the immutable flag of a folder (no new names in it, even for root); false
// where the file system or the process's privileges do not allow it.
bool set_immutable(const fs::path& dir, bool on) {
    // O_DIRECTORY makes the open fail for anything but a folder, and that case reports false just
    // like a missing flag.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // Reads the current flags first, so only the immutable bit changes and any other attributes of
    // the folder survive.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    // False when either ioctl failed. The descriptor is closed on both paths.
    return ok;
}

// Each test gets its own temporary folder and its own sink. SetUp registers the sink and TearDown
// removes it, so lines logged in one test never show up in another.
struct Saves : ::testing::Test {
    tt::TempDir dir;
    std::shared_ptr<shell::logging::MemorySink> log = std::make_shared<shell::logging::MemorySink>();
    void SetUp() override { shell::logging::add_output(log); }
    void TearDown() override { shell::logging::remove_output(log); }
    // A match is any captured line that contains text anywhere, so a test can name just the part
    // of a message it cares about.
    bool logged(std::string_view text) {
        for (const auto& line : log->lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
};
}  // namespace

// A wrong trailing extension, no extension, a bare extension and an empty extension must all be
// refused by both export and import. No file may be created and nothing may be logged.
TEST_F(Saves, BadPathsTouchNoFile) {
    for (std::string name : {"saves.json.txt", "saves", ".json", "saves."}) {
        const fs::path p = dir.path() / name;
        EXPECT_EQ(support::saves_export(p.string(), "{}").error(), "invalid-path") << name;
        EXPECT_FALSE(fs::exists(p)) << name;
        // Import is given a real file, so its refusal can only come from the name and not from a
        // missing file.
        write_file(p, "{}");
        EXPECT_EQ(support::saves_import(p.string()).error(), "invalid-path") << name;
        fs::remove(p);
    }
    // Also shows that export left no temporary file behind for any of the four names.
    EXPECT_EQ(entries(dir.path()), 0u);
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(Saves, ExportReplacesAnExistingFileWholeAndImportReadsItBack) {
    // The upper-case extension is accepted, so the extension check ignores case.
    const fs::path p = dir.path() / "backup.JSON";
    // The old content is longer than the new text, so an overwrite that kept trailing old bytes
    // would show up in the read-back.
    write_file(p, std::string(4096, 'x'));
    // Contains non-ASCII bytes, so the read-back also passes import's UTF-8 check on data that is
    // not plain ASCII.
    const std::string text = "{\"format\":\"tevrasol-saves\",\"note\":\"caf\xC3\xA9\"}";
    ASSERT_TRUE(support::saves_export(p.string(), text).has_value());
    EXPECT_EQ(read_file(p), text);
    EXPECT_EQ(entries(dir.path()), 1u);  // no temporary file left beside it
    EXPECT_TRUE(logged("[tevrasol_lib::support][INFO] saves exported to " + p.string()));

    auto back = support::saves_import(p.string());
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, text);
    // Only read here: whether it was a saves backup and got imported is the page's to log.
    EXPECT_TRUE(logged("[tevrasol_lib::support][INFO] saves file read from " + p.string()));
    EXPECT_FALSE(logged("[tevrasol_lib::support][INFO] saves imported from " + p.string()));
}

TEST_F(Saves, ExportIntoAMissingFolderFailsAndCreatesNothing) {
    const fs::path p = dir.path() / "missing" / "saves.json";
    auto r = support::saves_export(p.string(), "{}");
    ASSERT_FALSE(r.has_value());
    // The error text is the system's message for ENOENT, which shows the missing parent folder is
    // not created on demand.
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
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Ignoring the
    // signal makes the write fail with EFBIG instead, and that is reported as "File too large".
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so it can be raised back to its old value afterwards.
    small.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // 64 KiB against a 1 KiB cap makes the write fail part-way. The limit and the handler are
    // restored right after this call, before any assertion, so a failed ASSERT cannot leave them
    // in force for later tests.
    auto r = support::saves_export(p.string(), std::string(64 * 1024, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "File too large");
    EXPECT_EQ(read_file(p), "earlier backup");
    // The earlier backup keeps its content and no partial temporary file remains beside it.
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST_F(Saves, ExportWritesInPlaceOnlyWhereARenameWouldLoseSomething) {
    // Each case prepares `file` holding "old" and answers why it cannot run here, or nothing;
    // `check` looks at what the export had to keep.
    struct Case {
        const char* name;
        // Checked through the inode number: the same inode means the file was written in place,
        // and a new inode means a new file was renamed over the name.
        bool in_place;  // written into the same file, not renamed over it
        // Returns a reason to skip the case, or an empty string, and sets file to the path the
        // export will target.
        std::function<std::string(const fs::path& dir, fs::path& file)> prepare;
        std::function<void(const fs::path& dir, const fs::path& file)> check;
        // Runs right after the export and before any assertion, so a folder made read-only or
        // immutable is always made writable again for the TempDir cleanup.
        std::function<void(const fs::path& dir)> undo;
    } cases[] = {
        {"a second hard link", true,
         [](const fs::path& d, fs::path& f) {
             f = d / "saves.json";
             write_file(f, "old");
             // Renaming a new file over saves.json would leave also.json pointing at the old
             // content. Writing in place makes both names show the new text.
             fs::create_hard_link(f, d / "also.json");
             return std::string();
         },
         [](const fs::path& d, const fs::path&) { EXPECT_EQ(read_file(d / "also.json"), "new"); }, nullptr},
        // Root can give the new file the old one's owner and group, so it is renamed over it.
        {"another owner and group", false,
         [](const fs::path& d, fs::path& f) {
             if (::geteuid() != 0) return std::string("only root can give a file to another user");
             f = d / "saves.json";
             write_file(f, "old");
             // Changes both owner and group. As root the export can give the new file the same
             // ids, so the case expects a rename and check confirms the ids were kept.
             EXPECT_EQ(::chown(f.c_str(), 65534, 65534), 0);
             return std::string();
         },
         [](const fs::path&, const fs::path& f) {
             EXPECT_EQ(stat_of(f).st_uid, 65534u);
             EXPECT_EQ(stat_of(f).st_gid, 65534u);
         },
         nullptr},
        {"a folder that takes no new file", true,
         [](const fs::path& d, fs::path& f) {
             f = d / "saves.json";
             write_file(f, "old");
             // Root ignores permission bits but not the immutable flag.
             if (::geteuid() == 0) {
                 if (!set_immutable(d, true)) return std::string("the immutable flag is not available here");
             } else {
                 // Without write permission on the folder no temporary name can be created in it,
                 // so the only way left is to write in place.
                 fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec);
             }
             return std::string();
         },
         nullptr,
         [](const fs::path& d) {
             // The flag is cleared before the permissions are restored. The result is ignored
             // because prepare already skipped the case where the flag is unavailable.
             if (::geteuid() == 0) set_immutable(d, false);
             fs::permissions(d, fs::perms::owner_all);
         }},
        // The temporary file takes a short name of its own.
        {"a name too long for a temporary one derived from it", false,
         [](const fs::path& d, fs::path& f) {
             // 250 characters plus ".json" makes a 255-character name. Appending anything to it
             // would exceed the usual name limit, so the case expects the export to use a shorter
             // temporary name and still rename.
             f = d / (std::string(250, 's') + ".json");
             write_file(f, "old");
             return std::string();
         },
         nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so one case's leftovers or permission changes cannot
        // affect the next.
        tt::TempDir here;
        const fs::path d = here.path() / "folder";
        fs::create_directory(d);
        fs::path file;
        if (const std::string skip = c.prepare(d, file); !skip.empty()) {
            // Prints a skip line and moves on, because GTEST_SKIP would end the whole test and
            // drop the cases still to come.
            std::cout << "[  SKIPPED ] case \"" << c.name << "\": " << skip << "\n";
            continue;
        }
        const auto before = stat_of(file);
        const auto names_before = entries(d);
        auto r = support::saves_export(file.string(), "new");
        // Runs before ASSERT_TRUE, so even a failed case restores the folder.
        if (c.undo) c.undo(d);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(read_file(file), "new");
        // Compares the result with in_place in both directions: an in-place case must keep the
        // inode, and a rename case must change it.
        EXPECT_EQ(stat_of(file).st_ino == before.st_ino, c.in_place);
        EXPECT_EQ(entries(d), names_before);  // nothing left beside it
        if (c.check) c.check(d, file);
    }
}

// A backup written over on a disk too full for the new content stays whole, whichever way it
// was to be written.
TEST_F(Saves, ExportOnAFullDiskKeepsTheEarlierBackup) {
    // A 256 KiB tmpfs holds the 100 KiB backup, but the 1 MiB new content fits neither in place
    // nor beside it.
    tt::SmallTmpfs disk(dir.path() / "disk", "256k");
    if (!disk.mounted()) GTEST_SKIP() << "no small file system: " << disk.why_not();
    const std::string earlier(100 * 1024, 'e');
    struct Case {
        const char* name;
        std::string file;
        std::function<void(const fs::path& file)> prepare;
    } cases[] = {
        {"a second hard link (written in place)", "linked.json",
         [](const fs::path& f) { fs::create_hard_link(f, f.parent_path() / "also.json"); }},
        {"a name too long for a temporary one derived from it", std::string(250, 'l') + ".json", nullptr},
        {"another group", "group.json",
         [](const fs::path& f) { EXPECT_EQ(::chown(f.c_str(), -1, 65534), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path d = disk.path() / "case";
        // Removing the previous case's folder frees its space, so every case starts with the same
        // free space on the small disk.
        fs::remove_all(d);
        fs::create_directory(d);
        const fs::path file = d / c.file;
        write_file(file, earlier);
        if (c.prepare) c.prepare(file);
        const auto names_before = entries(d);

        auto r = support::saves_export(file.string(), std::string(1 << 20, 'n'));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "No space left on device");
        // Whether the export wrote in place or through a temporary file, the earlier content must
        // survive byte for byte.
        EXPECT_EQ(read_file(file), earlier);
        EXPECT_EQ(entries(d), names_before);
    }
}

// On a FAT or exFAT disk mounted with a group of its own every file has that group, a new one
// too: the export goes through a temporary file, and a full disk leaves the backup whole.
TEST_F(Saves, ExportOnAnExfatDiskWithAGroupOfItsOwnKeepsTheEarlierBackup) {
    // The gid option gives every file on the mount the same group, so a new file gets the target's
    // group without any chown.
    tt::ExfatImage disk(dir.path() / "stick", 4, "gid=65534");
    if (!disk.mounted()) GTEST_SKIP() << "no exFAT file system: " << disk.why_not();
    const fs::path file = disk.path() / "saves.json";
    const std::string earlier(100 * 1024, 'e');
    write_file(file, earlier);
    // Confirms the mount option took effect before the test relies on it.
    ASSERT_EQ(stat_of(file).st_gid, 65534u);

    // The new content is expected not to fit on the image.
    auto r = support::saves_export(file.string(), std::string(8 << 20, 'n'));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No space left on device");
    EXPECT_EQ(read_file(file), earlier);
    EXPECT_EQ(entries(disk.path()), 1u);
    // A small export then succeeds and leaves one entry, showing the failed export left no
    // temporary file holding space or a name.
    ASSERT_TRUE(support::saves_export(file.string(), "{}").has_value());
    EXPECT_EQ(read_file(file), "{}");
    EXPECT_EQ(entries(disk.path()), 1u);
}

// A file of another user in a folder this user may write: the new file cannot be given that
// owner, so the export writes in place (run as nobody: root could give it).
TEST_F(Saves, ExportOverAnotherUsersFileWritesInPlace) {
    // Skips with the reason when this process cannot run a child as that other user.
    if (const auto why = tt::why_not_as_nobody(); !why.empty()) GTEST_SKIP() << why;
    const fs::path d = dir.path() / "shared";
    fs::create_directory(d);
    // Mode 0777 lets the other user create names in the folder, so the rename route is open and
    // only the file's owner forces the in-place write.
    ASSERT_EQ(::chmod(d.c_str(), 0777), 0);
    tt::let_others_in(d);
    const fs::path file = d / "saves.json";
    write_file(file, std::string(5000, 'o'));
    // Mode 0666 lets the other user write into the file itself.
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    const auto before = stat_of(file);

    const json args = {{"path", file.string()}, {"contents", "{\"new\":1}"}};
    // Runs the saves_export command in a separate process as the other user, with the arguments
    // passed as a JSON string.
    const auto run = tt::run_as_nobody({TEVRASOL_INVOKE_PATH, "saves_export", args.dump()});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(read_file(file), "{\"new\":1}");
    EXPECT_EQ(stat_of(file).st_ino, before.st_ino);
    // The file keeps its owner, the test process's root user, along with its inode and a single
    // name in the folder.
    EXPECT_EQ(stat_of(file).st_uid, 0u);
    EXPECT_EQ(entries(d), 1u);
}

TEST_F(Saves, ImportRefusesAnythingButARegularFileWithoutWaiting) {
    const fs::path fifo = dir.path() / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socket_file = dir.path() / "socket.json";
    {
        // Binding a Unix socket creates a socket file at the path. Closing the descriptor leaves
        // that file in place.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address was zero-initialised, so a path shorter than sun_path stays terminated after
        // the copy.
        ASSERT_LT(socket_file.native().size(), sizeof addr.sun_path);
        std::copy(socket_file.native().begin(), socket_file.native().end(), addr.sun_path);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    for (const fs::path& p : {fifo, socket_file}) {
        // Run aside, so a read that blocks fails the test instead of hanging it.
        auto pending = std::async(std::launch::async, [p] { return support::saves_import(p.string()); });
        // A blocking read would keep the task running past the 20-second wait.
        if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the import waits on " << p;
            // A writer that opens and closes the pipe ends a read waiting on it.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
        // get waits for the task. Without the unblocking above, this wait, or the future's
        // destructor, would hang.
        auto r = pending.get();
        ASSERT_FALSE(r.has_value()) << p;
        EXPECT_EQ(r.error(), "not a regular file") << p;
    }
    // Refusals are not logged.
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(Saves, ExportRemovesWhatAKilledExportOfTheSameFileLeft) {
    const fs::path p = dir.path() / "saves.json";
    const fs::path other = dir.path() / "other.json";
    write_file(p, "old");
    write_file(other, "other");
    // Leftovers are made for two different targets, so the test can see that the cleanup is
    // limited to the file being exported.
    const fs::path left = tt::leave_killed_temp(p);
    const fs::path left_other = tt::leave_killed_temp(other);
    // The leftover did not touch the target's own content.
    EXPECT_EQ(read_file(p), "old");

    ASSERT_TRUE(support::saves_export(p.string(), "new").has_value());
    EXPECT_EQ(read_file(p), "new");
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(left_other));  // another file's: left for the next export of that file
}

TEST_F(Saves, ImportLimitIsSixtyFourMebibytes) {
    const fs::path exact = dir.path() / "exact.json";
    // A sparse file reaches the limit without writing or storing 64 MiB. Exactly kMaxSavesBytes is
    // accepted and one byte more is refused, so the bound is inclusive.
    sparse(exact, static_cast<off_t>(support::kMaxSavesBytes));
    auto read = support::saves_import(exact.string());
    ASSERT_TRUE(read.has_value()) << read.error();
    // The holes read back as zero bytes, and those pass the UTF-8 check.
    EXPECT_EQ(read->size(), support::kMaxSavesBytes);

    const fs::path over = dir.path() / "over.json";
    sparse(over, static_cast<off_t>(support::kMaxSavesBytes + 1));
    EXPECT_EQ(support::saves_import(over.string()).error(), "too-large");
}

TEST_F(Saves, ImportErrors) {
    const fs::path bad = dir.path() / "bad.json";
    // The 0xFF byte sits at index 6, after the six bytes of {"a":" at indices 0 to 5, which
    // matches the offset in the expected message.
    write_file(bad, "{\"a\":\"\xFF\"}");
    EXPECT_EQ(support::saves_import(bad.string()).error(), "invalid utf-8 sequence of 1 bytes from index 6");
    EXPECT_EQ(support::saves_import((dir.path() / "none.json").string()).error(),
              "No such file or directory");
    fs::create_directory(dir.path() / "folder.json");
    // Opening a folder reports the system's EISDIR text.
    EXPECT_EQ(support::saves_import((dir.path() / "folder.json").string()).error(), "Is a directory");
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(Saves, CommandsThroughTheBoundary) {
    tt::RecordingAppHandle app{dir.path()};
    lib::ManagedStates states;
    shell::WorkerPool pool;
    // The runtime is built from the recording app handle, the managed states and a worker pool, as
    // the command dispatch needs.
    lib::Runtime rt{app, states, pool};
    const std::string p = (dir.path() / "s.json").string();

    auto exported = lib::invoke_blocking(
        rt, "saves_export", lib::Payload::from_json(json{{"path", p}, {"contents", "{\"x\":\"\\\"\"}"}}));
    EXPECT_TRUE(exported.ok);
    // A successful export answers with the JSON body null.
    EXPECT_EQ(exported.body, "null");
    auto imported = lib::invoke_blocking(rt, "saves_import", lib::Payload::from_json(json{{"path", p}}));
    EXPECT_TRUE(imported.ok);
    // Parsing the body once gives back the file's text as a JSON string.
    EXPECT_EQ(json::parse(imported.body), "{\"x\":\"\\\"\"}");
    auto invalid = lib::invoke_blocking(rt, "saves_import", lib::Payload::from_json(json{{"path", "a.txt"}}));
    EXPECT_FALSE(invalid.ok);
    // An error answers with the error text encoded as a JSON string.
    EXPECT_EQ(invalid.body, "\"invalid-path\"");
}

TEST_F(Saves, OpenLogFolderCreatesAndOpensIt) {
    tt::RecordingAppHandle app{dir.path() / "data"};
    ASSERT_TRUE(support::open_log_folder(app).has_value());
    // The logs folder is created under the app's data folder, and the data folder itself is
    // created along the way.
    EXPECT_TRUE(fs::is_directory(dir.path() / "data" / "logs"));
    ASSERT_EQ(app.opener_requests().size(), 1u);
    EXPECT_EQ(app.opener_requests()[0]["opener"], "open_path");
    EXPECT_EQ(app.opener_requests()[0]["target"], (dir.path() / "data" / "logs").string());

    // A failing opener's message is passed through unchanged.
    app.fail_opener("no file manager");
    EXPECT_EQ(support::open_log_folder(app).error(), "no file manager");

    // A plain file where the data folder should be makes creating logs fail. Then no open request
    // is sent, as the empty request list confirms.
    write_file(dir.path() / "blocker", "");
    tt::RecordingAppHandle blocked{dir.path() / "blocker"};
    EXPECT_EQ(support::open_log_folder(blocked).error().empty(), false);
    EXPECT_TRUE(blocked.opener_requests().empty());
}
