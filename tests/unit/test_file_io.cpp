/*
 * Checks the file helpers against real files in a temporary folder. Temporary names carry the
 * target name, the writer's process number and eight hex digits, so parse_temp_name and the
 * stale-file sweeps can tell a killed writer's leftovers from a live one's. Reads accept only
 * regular files, can be capped, and refuse links when opened inside a folder. Writes either
 * replace the whole file through a temporary file and a rename (replace_file, Writer) or write in
 * place (Output). walk_folder lists folders without following links, and Error::text builds each
 * message.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/core/platform/file_io.hpp"
#include "tests/support/files.hpp"
#include "tests/support/killed_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace fio = shell::file_io;
namespace fs = std::filesystem;
using tevrasol::testing::read_file;
using tevrasol::testing::TempDir;
using tevrasol::testing::write_file;

namespace {

// Sorted so comparisons do not depend on directory order.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // Only the permission bits, with set-id and sticky, so results compare against octal modes
    // such as 0600.
    return st.st_mode & 07777;
}

// A Unix socket file at `p` (closed again: the file stays).
void make_socket_file(const fs::path& p) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path has a fixed size; the assert keeps the copy within it and leaves the zeroed last
    // byte as terminator.
    ASSERT_LT(p.native().size(), sizeof addr.sun_path);
    std::copy(p.native().begin(), p.native().end(), addr.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

}  // namespace

// A made name parses back to its target and the current process number, and two calls for the same
// target differ. An empty target gives the short form, under 40 characters.
TEST(FileIoTempNames, OnlyTheProgramsOwnNamesAreRecognised) {
    const std::string made = fio::temp_name("saves.json");
    auto parsed = fio::parse_temp_name(made);
    ASSERT_TRUE(parsed) << made;
    EXPECT_EQ(parsed->target, "saves.json");
    EXPECT_EQ(parsed->pid, static_cast<std::uint64_t>(::getpid()));
    EXPECT_NE(fio::temp_name("saves.json"), made);
    const std::string short_form = fio::temp_name("");
    EXPECT_LT(short_form.size(), 40u);
    ASSERT_TRUE(fio::parse_temp_name(short_form)) << short_form;
    EXPECT_EQ(fio::parse_temp_name(short_form)->target, "");

    struct Case {
        const char* name;
        const char* target;  // nullptr: not a temporary name
        std::uint64_t pid;
    } cases[] = {
        {".a.b.tevrasol-42-deadbeef.tmp", "a.b", 42},
        {".x.tevrasol-1-00000000.tmp.tevrasol-7-01234567.tmp", "x.tevrasol-1-00000000.tmp", 7},
        {"a.b.tevrasol-42-deadbeef.tmp", nullptr, 0},  // no leading dot
        {".a.tevrasol-42-deadbee.tmp", nullptr, 0},    // seven digits
        {".a.tevrasol-42-DEADBEEF.tmp", nullptr, 0},   // upper case
        {".a.tevrasol-042-deadbeef.tmp", nullptr, 0},  // leading zero
        {".a.tevrasol-0-deadbeef.tmp", nullptr, 0},    // no process has number 0
        {".a.tevrasol--deadbeef.tmp", nullptr, 0},     // no process number
        {".a.tevrasol-4x2-deadbeef.tmp", nullptr, 0},
        {"..tevrasol-42-deadbeef.tmp", "", 42},  // the short form, beside a name too long for the other
        {".a.tevrasol-42-deadbeef.tmpx", nullptr, 0},
        {".a.tevrasol-99999999999999999999-deadbeef.tmp", nullptr, 0},
        {".saves.json.tmp-AbC123", nullptr, 0},  // another program's pattern
        {"saves.json", nullptr, 0},
    };
    for (const auto& c : cases) {
        auto p = fio::parse_temp_name(c.name);
        if (c.target == nullptr) {
            EXPECT_FALSE(p) << c.name;
            continue;
        }
        ASSERT_TRUE(p) << c.name;
        EXPECT_EQ(p->target, c.target) << c.name;
        EXPECT_EQ(p->pid, c.pid) << c.name;
    }
}

// FIFOs, sockets and links to them are refused as "not a regular file" without waiting for a
// writer. Folders and missing paths give the system's message, and Reader::open refuses the same
// paths.
TEST(FileIoRead, RefusesAnythingButARegularFileWithoutBlocking) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    make_socket_file(dir.path() / "socket");
    fs::create_directory(dir.path() / "folder");
    fs::create_symlink(dir.path() / "fifo", dir.path() / "link-to-fifo");
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        {"fifo", "not a regular file"},           {"link-to-fifo", "not a regular file"},
        {"socket", "not a regular file"},         {"folder", "Is a directory"},
        {"missing", "No such file or directory"},
    };
    for (const auto& c : cases) {
        auto r = fio::read_file(dir.path() / c.name);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code.message(), c.message) << c.name;
        EXPECT_EQ(r.error().text(), "cannot open " + (dir.path() / c.name).string() + ": " + c.message);
        EXPECT_FALSE(fio::Reader::open(dir.path() / c.name)) << c.name;
    }
    // The refusal has its own error code, not only its own text.
    EXPECT_EQ(fio::read_file(dir.path() / "fifo").error().code, fio::Errc::not_regular_file);
}

TEST(FileIoRead, WholeBytesAndTheCap) {
    TempDir dir;
    // CR LF, NUL, 0xff and 0x1a must come back unchanged.
    const std::string bytes("a\r\nb\0\xff\x1a", 7);
    write_file(dir.path() / "f", bytes);
    EXPECT_EQ(fio::read_file(dir.path() / "f").value(), bytes);
    EXPECT_EQ(fio::read_file(dir.path() / "f", 7).value(), bytes);
    // The cap is inclusive: 7 bytes pass a cap of 7, fail one of 6 with too_large, and an empty
    // file passes a cap of 0.
    EXPECT_EQ(fio::read_file(dir.path() / "f", 6).error().code, fio::Errc::too_large);
    write_file(dir.path() / "empty", "");
    EXPECT_EQ(fio::read_file(dir.path() / "empty", 0).value(), "");

    auto reader = fio::Reader::open(dir.path() / "f");
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->size(), 7u);
    char buffer[4];
    // Each read fills at most the buffer: 7 bytes give 4, then 3, then 0 at the end.
    EXPECT_EQ(reader->read(buffer).value(), 4u);
    EXPECT_EQ(reader->read(buffer).value(), 3u);
    EXPECT_EQ(reader->read(buffer).value(), 0u);
}

// Inside a folder, neither the folder nor the file may be a link; the cap holds as for
// read_file.
TEST(FileIoRead, InAFolderNoLinkIsFollowed) {
    TempDir dir;
    const fs::path game = dir.path() / "game", outside = dir.path() / "outside";
    write_file(game / "file", "bytes");
    write_file(outside / "file", "outside");
    fs::create_symlink(outside / "file", game / "link");
    fs::create_directory_symlink(outside, dir.path() / "linked-folder");
    ASSERT_EQ(::mkfifo((game / "fifo").c_str(), 0600), 0);
    struct Case {
        fs::path folder;
        const char* name;
        const char* message;  // empty: read
    } cases[] = {
        {game, "file", ""},
        {game, "link", "not a regular file"},
        {game, "fifo", "not a regular file"},
        {game, "missing", "No such file or directory"},
        {dir.path() / "linked-folder", "file", "Not a directory"},
        {dir.path() / "missing", "file", "No such file or directory"},
    };
    // Each case is tried with both read_file_in and Reader::open_in, which must agree. A linked
    // folder gives "Not a directory", and errors name folder and file joined.
    for (const auto& c : cases) {
        auto r = fio::read_file_in(c.folder, c.name);
        const bool opened = static_cast<bool>(fio::Reader::open_in(c.folder, c.name));
        if (*c.message == '\0') {
            EXPECT_EQ(r.value(), "bytes");
            EXPECT_TRUE(opened);
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), "cannot open " + (c.folder / c.name).string() + ": " + c.message);
        EXPECT_FALSE(opened) << c.name;
    }
    EXPECT_EQ(fio::read_file_in(game, "file", 5).value(), "bytes");
    EXPECT_EQ(fio::read_file_in(game, "file", 4).error().code, fio::Errc::too_large);
}

TEST(FileIoWrite, ReplacesWholeWithTheRequestedModeAndLeavesNothingBeside) {
    TempDir dir;
    const auto file = dir.path() / "sub" / "store.json";
    // A missing parent folder fails unless create_folders is set.
    EXPECT_FALSE(fio::replace_file(file, "x"));  // no folder made unless asked
    ASSERT_TRUE(fio::replace_file(file, "first", {.mode = 0600, .create_folders = true}));
    EXPECT_EQ(mode_of(file), 0600u);
    ASSERT_TRUE(fio::replace_file(file, "second", {.mode = 0755}));
    EXPECT_EQ(read_file(file), "second");
    EXPECT_EQ(mode_of(file), 0755u);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    // A given mode is applied on every replace; without one, the mode set by chmod survives.
    ASSERT_TRUE(fio::replace_file(file, "third"));  // no mode given: the file's own stays
    EXPECT_EQ(mode_of(file), 0640u);
    // No temporary file is left beside the target.
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"store.json"});
}

// Output writes where the file stands: a new file gets the bits asked for under the mask,
// an existing one is emptied first, and only a regular file is taken.
TEST(FileIoOutput, CreatesOrEmptiesInPlaceAndRefusesWhatIsNoFile) {
    TempDir dir;
    const auto file = dir.path() / "game.swf";
    // The mask is set to 022 so that 0644 is also what gets created, and it is restored once the
    // files are written.
    const mode_t mask = ::umask(022);
    {
        auto out = fio::Output::create(file, 0644);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->write("FWS "));
        ASSERT_TRUE(out->write("long content"));
        ASSERT_TRUE(out->finish());
    }
    EXPECT_EQ(read_file(file), "FWS long content");
    EXPECT_EQ(mode_of(file), 0644u);
    {
        // Without a mode, an existing file is emptied and rewritten: the shorter "short" replaces
        // the 16 bytes rather than overwriting their start.
        auto out = fio::Output::create(file);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->write("short"));
        // Dropped without finish(): what was written stays.
    }
    ::umask(mask);
    EXPECT_EQ(read_file(file), "short");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"game.swf"});

    fs::create_directory(dir.path() / "folder");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(fio::Output::create(dir.path() / "folder").error().code.message(), "Is a directory");
    // Opening a FIFO for writing would otherwise wait for a reader; here it must fail at once.
    EXPECT_FALSE(fio::Output::create(dir.path() / "fifo"));  // without a reader: no wait for one
    EXPECT_EQ(fio::Output::create(dir.path() / "missing" / "f").error().code.message(), "No such file or directory");
}

TEST(FileIoWrite, AnUnfinishedOrFailedWriteKeepsTheTargetAndRemovesItsTemporaryFile) {
    TempDir dir;
    const auto file = dir.path() / "game.json";
    write_file(file, "old");
    {
        // The Writer writes to a temporary file beside the target, not in place, and dropping it
        // without commit removes that file and leaves "old".
        auto writer = fio::Writer::begin(file);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write("new"));
        EXPECT_TRUE(fs::exists(writer->path()));
        EXPECT_FALSE(writer->in_place());
    }  // dropped without commit
    EXPECT_EQ(read_file(file), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"game.json"});

    // The rename fails (a non-empty folder is in the way): an error naming the target.
    fs::create_directories(dir.path() / "busy" / "inside");
    // Renaming onto a non-empty folder fails; the error names the target, and the temporary file
    // is still removed.
    auto r = fio::replace_file(dir.path() / "busy", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what, "cannot replace");
    EXPECT_EQ(r.error().path, dir.path() / "busy");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"busy", "game.json"}));
}

TEST(FileIoStaleTemps, OnlyTemporaryFilesOfEndedProcessesAreRemoved) {
    TempDir dir;
    const auto target = dir.path() / "a.json";
    write_file(target, "kept");
    // leave_killed_temp leaves a temporary file whose process number no longer runs. Names with
    // process 1, with this process, or in other patterns must survive the sweeps.
    const fs::path killed = tevrasol::testing::leave_killed_temp(target);
    const std::string dead = std::to_string(fio::parse_temp_name(killed.filename().string())->pid);
    const std::string own = std::to_string(::getpid());
    // Process 1 always runs.
    for (const std::string& name : std::vector<std::string>{
             ".a.json.tevrasol-1-01234567.tmp", ".a.json.tevrasol-" + own + "-01234567.tmp",
             ".b.json.tevrasol-" + dead + "-01234567.tmp", ".a.json.tmp-123456", "a.json~"}) {
        write_file(dir.path() / name, "");
    }
    fs::create_directory(dir.path() / (".a.json.tevrasol-" + dead + "-89abcdef.tmp"));
    EXPECT_TRUE(fio::is_stale_temp(killed.filename().string()));
    EXPECT_FALSE(fio::is_stale_temp(".a.json.tevrasol-1-01234567.tmp"));

    // remove_stale_temps clears only leftovers of its own target, so the b.json file stays;
    // remove_stale_temps_in then clears it for any target. Each call here removes one.
    EXPECT_EQ(fio::remove_stale_temps(target), 1u);
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(dir.path() / (".b.json.tevrasol-" + dead + "-01234567.tmp")));
    EXPECT_EQ(fio::remove_stale_temps_in(dir.path()), 1u);
    std::vector<std::string> left{".a.json.tevrasol-" + dead + "-89abcdef.tmp",
                                  ".a.json.tevrasol-1-01234567.tmp",
                                  ".a.json.tevrasol-" + own + "-01234567.tmp",
                                  ".a.json.tmp-123456",
                                  "a.json",
                                  "a.json~"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names_in(dir.path()), left);  // folders, live writers' files and other names stay
    EXPECT_EQ(read_file(target), "kept");

    // The next write of the same file removes what a killed writer of it left.
    const fs::path again = tevrasol::testing::leave_killed_temp(target);
    // replace_file sweeps its target's stale temporary files before writing.
    ASSERT_TRUE(fio::replace_file(target, "new"));
    EXPECT_FALSE(fs::exists(again));
    EXPECT_EQ(read_file(target), "new");
}

TEST(FileIoWalk, VisitsWithoutFollowingLinksAndEndsWithTheListingsError) {
    TempDir dir;
    write_file(dir.path() / "a.txt", "a");
    fs::create_directories(dir.path() / "sub" / "inner");
    write_file(dir.path() / "sub" / "inner" / "b.txt", "b");
    fs::create_directory_symlink(dir.path() / "sub", dir.path() / "link");

    // Recursive: every real folder is entered right after its own visit; the link is not.
    std::vector<std::pair<std::string, fs::file_type>> seen;
    std::vector<std::string> order;
    // A link is reported as a symlink and not entered; each folder is visited before its entries
    // (pre-order).
    ASSERT_TRUE(fio::walk_folder(
        dir.path(),
        [&](const fio::FolderEntry& e) {
            const std::string rel = e.path.lexically_relative(dir.path()).string();
            seen.emplace_back(rel, e.type);
            order.push_back(rel);
            return true;
        },
        true));
    std::sort(seen.begin(), seen.end());
    const std::vector<std::pair<std::string, fs::file_type>> all{
        {"a.txt", fs::file_type::regular},           {"link", fs::file_type::symlink},
        {"sub", fs::file_type::directory},           {"sub/inner", fs::file_type::directory},
        {"sub/inner/b.txt", fs::file_type::regular},
    };
    EXPECT_EQ(seen, all);
    const auto at = [&](const std::string& n) {
        return std::find(order.begin(), order.end(), n) - order.begin();
    };
    EXPECT_LT(at("sub"), at("sub/inner"));
    EXPECT_LT(at("sub/inner"), at("sub/inner/b.txt"));

    // Not recursive: only the folder's own entries. Stopping is no error.
    std::size_t count = 0;
    // Without recursion only a.txt, link and sub are visited. A visitor returning false stops
    // after the first entry, and the walk still succeeds.
    ASSERT_TRUE(fio::walk_folder(dir.path(), [&](const fio::FolderEntry&) { return ++count, true; }));
    EXPECT_EQ(count, 3u);
    count = 0;
    ASSERT_TRUE(fio::walk_folder(
        dir.path(), [&](const fio::FolderEntry&) { return ++count, false; }, true));
    EXPECT_EQ(count, 1u);

    // A folder that cannot be listed ends the walk with the error and the folder that failed.
    for (const fs::path& missing : {dir.path() / "missing", dir.path() / "a.txt"}) {
        auto r = fio::walk_folder(missing, [](const fio::FolderEntry&) { return true; });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().path, missing);
        EXPECT_EQ(r.error().text(), "cannot list " + missing.string() + ": " + r.error().code.message());
    }
    if (::geteuid() != 0) {  // root lists any folder
        // Permissions are restored before the asserts so that a failing assert still lets the
        // temporary folder be removed. The error names the inner folder, not the starting one.
        fs::permissions(dir.path() / "sub" / "inner", fs::perms::none);
        auto r = fio::walk_folder(
            dir.path(), [](const fio::FolderEntry&) { return true; }, true);
        fs::permissions(dir.path() / "sub" / "inner", fs::perms::owner_all);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().path, dir.path() / "sub" / "inner");
        EXPECT_EQ(r.error().code, std::errc::permission_denied);
    }
}

// Error::text joins the step, the path and the system message; an empty step or path is dropped
// together with its separator.
TEST(FileIoError, TextLeavesOutAnEmptyStepOrPath) {
    const auto full = std::make_error_code(std::errc::no_space_on_device);
    const std::string message = full.message();
    const struct {
        fio::Error error;
        std::string text;
    } cases[] = {
        {{full, "cannot remove", "/lib/g"}, "cannot remove /lib/g: " + message},
        {{full, "", "music.mp3"}, "music.mp3: " + message},
        {{full, "cannot list", ""}, "cannot list: " + message},
        {{full, "", ""}, message},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}
