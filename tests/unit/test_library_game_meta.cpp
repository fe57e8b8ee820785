/*
 * Tests the game metadata reader and writer, the storing and loading of a game folder, the folder
 * copy and move helpers, and the compact entry JSON. parse_game_meta accepts an object or a
 * positional array and refuses anything the record forbids. game_json_bytes renders the indented
 * form that write_meta stores as game.json, which parse_game_meta reads back equal. load_game
 * reads a folder's game.json and game.swf, takes the id from the folder name and adds the folder
 * to the handle's allowed directories.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "src/library/fs_util.hpp"
#include "src/library/game_meta.hpp"
#include "tests/support/files.hpp"
#include "tests/support/recording_app_handle.hpp"
#include "tests/support/temp_dir.hpp"

using namespace tevrasol::library;
namespace fs = std::filesystem;

using tevrasol::testing::read_file;
using tevrasol::testing::write_file;

namespace {}  // namespace

TEST(GameMetaReader, DefaultsAndForms) {
    // Only id, source and title are required; every other field takes its default.
    auto minimal = parse_game_meta(R"({"id":"x","source":"local","title":"T"})");
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(*minimal, (GameMeta{.id = "x", .source = "local", .title = "T"}));

    // The array form lists fields by position, starting with id, source and title, and parses to
    // the same record.
    auto array = parse_game_meta(R"(["x","local","T"])");
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, *minimal);

    // Surrounding whitespace, a null optional, the largest u64 size and a repeated unknown key
    // with duplicates nested inside it are all accepted, and a category may be a two-element array
    // of slug and name.
    auto full = parse_game_meta(R"( {"id":"x","source":"catalog","title":"T","slug":"s","description":null,
        "category":["arcade","Arcade"],"players":255,"cover":"cover.png","thumbnailUrl":"https://a/t.png",
        "fileUrl":"https://a/g.swf","favorite":true,"size":18446744073709551615,"addedAt":1700000000,
        "extra":{"nested":[1,{"k":"v","k":"w"}]},"extra":1} )");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->category, (Category{"arcade", "Arcade"}));
    EXPECT_EQ(full->players, 255);
    EXPECT_EQ(full->size, 18446744073709551615ull);
    EXPECT_TRUE(full->favorite);
}

TEST(GameMetaReader, RefusesWhatTheRecordForbids) {
    const std::string head = R"("id":"x","source":"local","title":"T")";
    // Each text breaks one rule: players outside 0..255 or not a plain integer (1e0 counts as a
    // float), a non-bool favorite, a repeated known key, a category object with a duplicate or
    // missing field, a size past u64, a missing or null title, wrong key case, bytes before the
    // object, trailing content, an array shorter than three or with fourteen elements (one more
    // than the thirteen fields), a bad category array, a top level that is neither object nor
    // array, and empty input.
    const std::string bad[] = {
        "{" + head + R"(,"players":256})",
        "{" + head + R"(,"players":-1})",
        "{" + head + R"(,"players":1.5})",
        "{" + head + R"(,"players":1e0})",
        "{" + head + R"(,"players":"2"})",
        "{" + head + R"(,"players":null})",
        "{" + head + R"(,"favorite":1})",
        "{" + head + R"(,"size":1,"size":2})",
        "{" + head + R"(,"id":"y"})",
        "{" + head + R"(,"category":{"slug":"a","name":"A","name":"B"}})",
        "{" + head + R"(,"category":{"slug":"a"}})",
        "{" + head + R"(,"size":18446744073709551616})",
        R"({"id":"x","source":"local"})",
        R"({"id":"x","source":"local","title":null})",
        R"({"ID":"x","source":"local","title":"T"})",
        "\xEF\xBB\xBF{" + head + "}",
        "{" + head + "} {}",
        "{" + head + "}x",
        R"(["x","local"])",
        R"(["x","local","T",null,null,null,1,null,null,null,false,0,0,0])",
        R"(["x","local","T",null,null,["a","A","B"]])",
        R"(["x","local","T",null,null,{"slug":"a","slug":"b","name":"A"}])",
        R"("x")",
        "null",
        "",
    };
    for (const auto& text : bad) EXPECT_FALSE(parse_game_meta(text)) << text;
}

// game_json_bytes writes every field in a fixed order with two-space indentation, absent optionals
// as null, players defaulting to 1 and no trailing newline.
TEST(GameJson, ExactBytes) {
    GameMeta meta{.id = "local-some-game",
                  .source = "local",
                  .title = "Some Game",
                  .size = 123456,
                  .added_at = 1700000000};
    EXPECT_EQ(*game_json_bytes(meta),
              "{\n  \"id\": \"local-some-game\",\n  \"source\": \"local\",\n  \"title\": \"Some Game\",\n"
              "  \"slug\": null,\n  \"description\": null,\n  \"category\": null,\n  \"players\": 1,\n"
              "  \"cover\": null,\n  \"thumbnailUrl\": null,\n  \"fileUrl\": null,\n  \"favorite\": false,\n"
              "  \"size\": 123456,\n  \"addedAt\": 1700000000\n}");

    meta.title = "A \"q\"\t\xC3\xBC/\\\x01\x7F";
    meta.category = Category{"arcade", "Arcade"};
    meta.favorite = true;
    const auto bytes = *game_json_bytes(meta);
    EXPECT_NE(bytes.find("\"title\": \"A \\\"q\\\"\\t\xC3\xBC/\\\\\\u0001\x7F\""), std::string::npos)
        << bytes;
    EXPECT_NE(bytes.find("  \"category\": {\n    \"slug\": \"arcade\",\n    \"name\": \"Arcade\"\n  },\n"),
              std::string::npos);
    EXPECT_NE(bytes.find("\"favorite\": true"), std::string::npos);

    // Text that is not valid UTF-8 makes game_json_bytes fail rather than write it.
    meta.title = "bad \xFF";
    EXPECT_FALSE(game_json_bytes(meta));
}

TEST(WriteMeta, ReplacesWholeFileAndRoundTrips) {
    tevrasol::testing::TempDir tmp;
    // A longer existing game.json must be replaced whole, leaving none of its old bytes at the
    // end.
    write_file(tmp.path() / "game.json", std::string(4096, 'x'));
    GameMeta meta{.id = "g", .source = "local", .title = "T", .cover = "cover.png"};
    ASSERT_TRUE(write_meta(tmp.path(), meta));
    EXPECT_EQ(read_file(tmp.path() / "game.json"), *game_json_bytes(meta));
    EXPECT_EQ(*parse_game_meta(read_file(tmp.path() / "game.json")), meta);
    // Only game.json is left: no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

    // Writing into a folder that does not exist fails with the system's message for that error.
    auto missing = write_meta(tmp.path() / "nope", meta);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

// load_game needs game.swf to be a regular file, replaces the stored id with the folder name,
// reports a cover only if it exists inside the folder, and allows exactly that folder.
TEST(LoadGame, EntryPathsAndScope) {
    tevrasol::testing::TempDir tmp;
    tevrasol::testing::RecordingAppHandle app(tmp.path());
    const auto folder = tmp.path() / "my-game";
    fs::create_directory(folder);
    write_file(folder / "game.json", R"({"id":"other","source":"local","title":"T","cover":"cover.png"})");
    EXPECT_FALSE(load_game(app, folder)) << "no game.swf";
    fs::create_directory(folder / "game.swf");
    EXPECT_FALSE(load_game(app, folder)) << "game.swf is a folder";
    fs::remove(folder / "game.swf");
    write_file(folder / "game.swf", "FWS");

    auto entry = load_game(app, folder);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->meta.id, "my-game");
    EXPECT_EQ(entry->swf_path, folder / "game.swf");
    EXPECT_FALSE(entry->cover_path) << "cover file is missing";
    EXPECT_EQ(app.allowed_dirs(), std::vector<fs::path>{folder});

    write_file(folder / "cover.png", "png");
    entry = load_game(app, folder);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->cover_path, folder / "cover.png");
    // entry_json is compact, keeps the stored cover name, and adds swfPath and coverPath as full
    // paths.
    EXPECT_EQ(
        *entry_json(*entry),
        R"({"id":"my-game","source":"local","title":"T","slug":null,"description":null,"category":null,)"
        R"("players":1,"cover":"cover.png","thumbnailUrl":null,"fileUrl":null,"favorite":false,"size":0,)"
        R"("addedAt":0,"swfPath":")" +
            (folder / "game.swf").string() + R"(","coverPath":")" + (folder / "cover.png").string() +
            R"("})");

    // A cover outside the game folder is not answered.
    write_file(folder / "game.json",
               R"({"id":"x","source":"local","title":"T","cover":"../my-game/cover.png"})");
    EXPECT_FALSE(load_game(app, folder)->cover_path);

    write_file(folder / "game.json", "{\"id\":\"x\",\"source\":\"local\",\"title\":\"\xFF\"}");
    EXPECT_FALSE(load_game(app, folder)) << "not UTF-8";
}

// copy_dir_all merges into an existing folder, overwriting same-named files and keeping the
// others, and refuses to copy a folder into its own subtree without creating anything; move_dir
// leaves no source behind.
TEST(FolderHelpers, CopyMergesAndMoveRenames) {
    tevrasol::testing::TempDir tmp;
    const auto src = tmp.path() / "src";
    fs::create_directories(src / "sub");
    write_file(src / "a", "new");
    write_file(src / "sub" / "b", "b");
    fs::create_directory_symlink(src / "sub", src / "link");
    const auto dst = tmp.path() / "dst";
    fs::create_directories(dst);
    write_file(dst / "a", "old");
    write_file(dst / "keep", "k");

    // The link to a folder goes to the whole-file copy, which cannot copy a folder.
    EXPECT_FALSE(copy_dir_all(src, dst));
    fs::remove(src / "link");
    ASSERT_TRUE(copy_dir_all(src, dst));
    EXPECT_EQ(read_file(dst / "a"), "new");
    EXPECT_EQ(read_file(dst / "keep"), "k");
    EXPECT_EQ(read_file(dst / "sub" / "b"), "b");

    EXPECT_EQ(copy_dir_all(src, src / "sub" / "inner").error(),
              std::make_error_code(std::errc::invalid_argument));
    EXPECT_FALSE(fs::exists(src / "sub" / "inner"));

    ASSERT_TRUE(move_dir(src, tmp.path() / "moved"));
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(read_file(tmp.path() / "moved" / "sub" / "b"), "b");
}

// entry_json and entries_json must match a dump of entry_to_json exactly, here with a title
// covering every escape class, the u64 maximum size and players of 0.
TEST(EntryJson, MatchesTheJsonWriter) {
    LibraryEntry entry{GameMeta{.id = "g",
                                .source = "catalog",
                                .title = "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xC3\xBC\xF0\x9F\x98\x80",
                                .slug = "s",
                                .category = Category{"a\"", "\xE2\x82\xAC"},
                                .players = 0,
                                .size = 18446744073709551615ull,
                                .added_at = 1},
                       "/lib/g/game.swf", "/lib/g/cover \"x\".png"};
    EXPECT_EQ(*entry_json(entry), entry_to_json(entry).dump());
    EXPECT_EQ(*entries_json({entry, entry}),
              "[" + entry_to_json(entry).dump() + "," + entry_to_json(entry).dump() + "]");
    EXPECT_EQ(*entries_json({}), "[]");

    // A path that is not valid UTF-8 makes entries_json fail with an error starting with "JSON
    // error: ".
    entry.swf_path = "/lib/\xFF/game.swf";
    const auto bad = entries_json({entry});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("JSON error: ")) << bad.error();
}
