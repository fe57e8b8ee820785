// The listing's reply, written straight from the folder by several threads, is byte for byte
// what the entry-by-entry form (load_game per game folder, newest first, entries_json) answers,
// and allows the same folders on the local-file protocol.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "src/library/game_meta.hpp"
#include "src/library/ids.hpp"
#include "src/library/listing_reply.hpp"
#include "src/library/sweep.hpp"
#include "tests/support/files.hpp"
#include "tests/support/recording_app_handle.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using tevrasol::testing::write_file;
using namespace tevrasol::library;

namespace {

struct Outcome {
    bool ok;
    std::string text;  // the reply, or the error text
    std::vector<std::string> allowed;
};

// The entry-by-entry form: the recovery of interrupted changes, then every real folder named by
// a valid id that loads as a game, newest first (stable on equal addedAt, in listing order).
std::vector<LibraryEntry> list_entry_by_entry(tevrasol::testing::RecordingAppHandle& app, DownloadState& state,
                                              const fs::path& dir) {
    recover_interrupted_changes(dir, state);
    std::vector<LibraryEntry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || it->is_symlink(type_ec) || type_ec) continue;
        if (!is_valid_id(lossy_name(it->path()))) continue;
        if (auto entry = load_game(app, it->path())) entries.push_back(std::move(*entry));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const LibraryEntry& a, const LibraryEntry& b) { return a.meta.added_at > b.meta.added_at; });
    return entries;
}

Outcome entry_by_entry(const std::string& dir) {
    tevrasol::testing::RecordingAppHandle app;
    DownloadState state;
    auto text = entries_json(list_entry_by_entry(app, state, dir));
    std::vector<std::string> allowed;
    for (const auto& p : app.allowed_dirs()) allowed.push_back(p.string());
    std::sort(allowed.begin(), allowed.end());
    return text ? Outcome{true, *text, allowed} : Outcome{false, text.error(), allowed};
}

Outcome written_at_once(const std::string& dir) {
    tevrasol::testing::RecordingAppHandle app;
    DownloadState state;
    auto text = library_list_reply(app, state, dir);
    std::vector<std::string> allowed;
    for (const auto& p : app.allowed_dirs()) allowed.push_back(p.string());
    std::sort(allowed.begin(), allowed.end());
    return text ? Outcome{true, *text, allowed} : Outcome{false, text.error(), allowed};
}

void expect_same(const std::string& dir) {
    const Outcome old_form = entry_by_entry(dir);
    const Outcome new_form = written_at_once(dir);
    EXPECT_EQ(new_form.ok, old_form.ok) << dir;
    EXPECT_EQ(new_form.text, old_form.text) << dir;
    EXPECT_EQ(new_form.allowed, old_form.allowed) << dir;
}

void game(const fs::path& lib, const std::string& name, const std::string& record, bool swf = true) {
    write_file(lib / name / "game.json", record);
    if (swf) write_file(lib / name / "game.swf", "FWS");
}

// Every kind of folder the listing meets, and enough generated games to use every thread.
void make_fixture(const fs::path& lib) {
    // Texts that need escapes, non-ASCII text, the array form of records and categories.
    game(lib, "escapes",
         R"({"id":"x","source":"local","title":"Quote \" back \\ tab \t nl \n bell \u0007 del \u007f","slug":null,)"
         R"("description":"Çılgın — 🎮","category":["arcade","Arcade"],"players":4,"cover":"cover.png",)"
         R"("thumbnailUrl":"https://e.example/t.png","fileUrl":null,"favorite":true,"size":18446744073709551615,)"
         R"("addedAt":1700000000})");
    write_file(lib / "escapes" / "cover.png", "png");
    game(lib, "array-form", R"(["array-form","catalog","Array",null,null,{"slug":"a","name":"A"},2])");
    // Covers that are missing, not plain names, a folder, or named with characters to escape.
    game(lib, "cover-missing", R"({"id":"a","source":"local","title":"T","cover":"cover.jpg","addedAt":5})");
    game(lib, "cover-outside", R"({"id":"a","source":"local","title":"T","cover":"../escapes/cover.png","addedAt":5})");
    game(lib, "cover-folder", R"({"id":"a","source":"local","title":"T","cover":"sub","addedAt":5})");
    fs::create_directories(lib / "cover-folder" / "sub");
    game(lib, "cover-quoted", R"({"id":"a","source":"local","title":"T","cover":"c \"o\" \\ ver.png","addedAt":5})");
    write_file(lib / "cover-quoted" / "c \"o\" \\ ver.png", "png");
    // A record reached through a link, a game file that is a link (both left out), a game file
    // that is a folder.
    game(lib, "linked-record", "", true);
    fs::remove(lib / "linked-record" / "game.json");
    write_file(lib / ".." / "outside.json", R"({"id":"o","source":"local","title":"Linked"})");
    fs::create_symlink(fs::absolute(lib / ".." / "outside.json"), lib / "linked-record" / "game.json");
    game(lib, "linked-swf", R"({"id":"a","source":"local","title":"T"})", false);
    fs::create_symlink(fs::absolute(lib / "escapes" / "game.swf"), lib / "linked-swf" / "game.swf");
    game(lib, "swf-folder", R"({"id":"a","source":"local","title":"T"})", false);
    fs::create_directories(lib / "swf-folder" / "game.swf");
    // Left out: no game file, bad records, names outside the id rule, links, files, staging.
    game(lib, "no-swf", R"({"id":"a","source":"local","title":"T"})", false);
    game(lib, "bad-json", R"({"id":"a","source":"local","title":)");
    game(lib, "duplicate-key", R"({"id":"a","source":"local","title":"T","title":"U"})");
    game(lib, "bom", "\xEF\xBB\xBF" R"({"id":"a","source":"local","title":"T"})");
    game(lib, "not-utf8", "{\"id\":\"a\",\"source\":\"local\",\"title\":\"\xC3(\"}");
    game(lib, "Upper", R"({"id":"a","source":"local","title":"T"})");
    game(lib, "with space", R"({"id":"a","source":"local","title":"T"})");
    game(lib, ".staged.part", R"({"id":"a","source":"local","title":"T"})");
    fs::create_directory_symlink(fs::absolute(lib / "escapes"), lib / "link-to-game");
    write_file(lib / "plain-file", "x");
    fs::create_directories(lib / "fifo-record");
    ::mkfifo((lib / "fifo-record" / "game.json").c_str(), 0600);
    write_file(lib / "fifo-record" / "game.swf", "FWS");
    // Many games with few distinct addedAt values (ties keep the listing order), some without.
    for (int i = 0; i < 700; ++i) {
        const std::string id = "g-" + std::to_string(i);
        const std::string added = i % 7 == 0 ? "" : R"(,"addedAt":)" + std::to_string(1000 + i % 5);
        game(lib, id, R"({"id":"other","source":"catalog","title":"Game )" + std::to_string(i) + "\"" + added + "}");
    }
}

}  // namespace

TEST(ListingReply, SameBytesAsTheEntryByEntryForm) {
    tevrasol::testing::TempDir tmp;
    // Folder names that need escaping in the paths of the reply.
    const fs::path lib = tmp.path() / "my \"games\" \\ Çok";
    make_fixture(lib);
    expect_same(lib.string());
    expect_same(lib.string() + "/");   // a trailing separator
    expect_same(lib.string() + "//");  // and two
    expect_same((tmp.path() / "missing").string());
    expect_same((lib / "plain-file").string());
    expect_same((lib / "escapes").string());  // a folder without game folders

    const Outcome reply = written_at_once(lib.string());
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(json::parse(reply.text).size(), 700u + 6u);
}

TEST(ListingReply, SameErrorWhenTheFolderPathIsNotUnicode) {
    tevrasol::testing::TempDir tmp;
    const fs::path lib = tmp.path() / "bad\xFF name";
    game(lib, "one", R"({"id":"a","source":"local","title":"T","addedAt":2})");
    game(lib, "two", R"({"id":"a","source":"local","title":"T","addedAt":9})");
    const Outcome old_form = entry_by_entry(lib.string());
    ASSERT_FALSE(old_form.ok);
    EXPECT_EQ(old_form.text.rfind("JSON error: ", 0), 0u) << old_form.text;
    const Outcome new_form = written_at_once(lib.string());
    EXPECT_FALSE(new_form.ok);
    EXPECT_EQ(new_form.text, old_form.text);
    EXPECT_EQ(new_form.allowed, old_form.allowed);

    fs::remove_all(lib / "one");
    fs::remove_all(lib / "two");
    expect_same(lib.string());  // nothing to write: "[]"
}
