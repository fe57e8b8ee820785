#pragma once
// The record of one game (`game.json` in its folder) and what the library commands answer
// for a game.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/bridge/app_handle.hpp"
#include "shell/core/base/json_read.hpp"
#include "shell/core/base/result.hpp"

namespace tevrasol::library {

struct Category {
    std::string slug;
    std::string name;
    bool operator==(const Category&) const = default;
};

struct GameMeta {
    std::string id{};
    std::string source{};  // "catalog" or "local"
    std::string title{};
    std::optional<std::string> slug{};
    std::optional<std::string> description{};
    std::optional<Category> category{};
    std::uint8_t players = 1;
    std::optional<std::string> cover{};  // file name inside the game folder
    std::optional<std::string> thumbnail_url{};
    std::optional<std::string> file_url{};
    bool favorite = false;
    std::uint64_t size = 0;
    std::uint64_t added_at = 0;  // whole seconds since the Unix epoch
    bool operator==(const GameMeta&) const = default;
};

// A game as the commands answer it: the record with `id` set to the folder name, and the
// paths of its files.
struct LibraryEntry {
    GameMeta meta;
    std::filesystem::path swf_path;
    std::optional<std::filesystem::path> cover_path;
};

// Readers. A Category is an object {slug, name} or an array of two strings; where it is
// optional, null means absent.
shell::json_read::R<Category> read_category(const nlohmann::json& value);
shell::json_read::R<std::optional<Category>> read_optional_category(const nlohmann::json& value);

// Reads a GameMeta from an object or from an array of 3 to 13 values. Repeated keys cannot
// be seen in a parsed value: use parse_game_meta on the file's text.
shell::json_read::R<GameMeta> read_game_meta(const nlohmann::json& value);

// Reads the text of `game.json`: exactly one JSON value with only white space around it, no
// byte-order mark, no repeated key of the record or its category.
shell::json_read::R<GameMeta> parse_game_meta(std::string_view text);

// The exact bytes of `game.json`: two-space indent, all 13 keys in order, no final newline.
// Fails with the JSON writer's text when a text is not valid UTF-8.
shell::Result<std::string, std::string> game_json_bytes(const GameMeta& meta);

// The largest `game.json` that is read; a larger one is no valid record.
inline constexpr std::uint64_t kMaxGameJsonBytes = 256 * 1024;

// The record in `folder`'s `game.json`: a regular file (neither it nor the folder a link) of
// at most kMaxGameJsonBytes, valid UTF-8, that parse_game_meta reads. The error is a text that
// names the file.
shell::Result<GameMeta, std::string> read_game_record(const std::filesystem::path& folder);

// Whether `folder` is a game folder of this library: a real folder (not a link) whose name is
// exactly the one its parent lists (on a case-insensitive file system "Tetris" is not the
// folder of "tetris"), holding a record that read_game_record reads.
bool is_game_folder(const std::filesystem::path& folder);

// Writes `game.json` into `folder` (which must exist) through a temporary file in the same
// folder renamed over it, so a reader never sees a half-written record.
shell::Result<void, std::string> write_meta(const std::filesystem::path& folder, const GameMeta& meta);

// Loads a game folder: its record (read_game_record), with `id` replaced by the folder name,
// the path of `game.swf` (which must be a regular file, not a link) and of the cover when that
// is a regular file. Allows the
// folder on the shell's local-file protocol. Nothing when the folder is not a loadable game.
std::optional<LibraryEntry> load_game(shell::AppHandle& app, const std::filesystem::path& folder);

// A cover is a file directly inside the game folder: its name is one plain name.
bool is_plain_file_name(std::string_view name);

// The compact JSON object of an entry: the 13 record keys, then swfPath and coverPath.
nlohmann::ordered_json entry_to_json(const LibraryEntry& entry);
// Compact JSON text of one entry or a list; fails with "JSON error: ..." when a path or text
// is not valid UTF-8.
shell::Result<std::string, std::string> entry_json(const LibraryEntry& entry);
shell::Result<std::string, std::string> entries_json(const std::vector<LibraryEntry>& entries);

// Pieces of that writer, for listings that write entries without building a LibraryEntry.
// `s` escaped as the content of a JSON string (no quotation marks); false when not UTF-8.
bool append_json_escaped(std::string& out, std::string_view s);
// "{" and the 13 record keys with their values (no closing brace); false
// when a text is not UTF-8.
bool append_record_keys(std::string& out, const GameMeta& meta);
// The JSON writer's error text for an entry that cannot be written.
std::string writer_error(const LibraryEntry& entry);

}  // namespace tevrasol::library
