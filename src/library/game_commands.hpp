#pragma once
// Commands on one game folder, or on a whole folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/core/bridge/app_handle.hpp"
#include "shell/core/platform/file_io.hpp"
#include "shell/core/base/json_read.hpp"
#include "shell/core/base/result.hpp"
#include "src/library/game_meta.hpp"

namespace tevrasol::library {

// A partial update: each present field replaces the record's field of the same name. Null
// counts as absent, so a patch can set fields but never clear one.
struct GamePatch {
    std::optional<std::string> title{};
    std::optional<bool> favorite{};
    std::optional<std::string> thumbnail_url{};
    std::optional<std::string> file_url{};
};

// Object with optional keys, or an array of exactly four values (each may be null).
shell::json_read::R<GamePatch> read_game_patch(const nlohmann::json& value);

// The bytes of the game's `game.swf`: a regular file in a real game folder (no link
// followed: "not-found"), at most kMaxGameFileSize bytes ("too-large").
shell::Result<std::string, std::string> library_read(const std::string& dir, const std::string& id);
// The game's file opened for reading, with library_read's checks and errors.
shell::Result<shell::file_io::Reader, std::string> library_open(const std::string& dir, const std::string& id);
// Deletes a game folder; only a game folder of this library (is_game_folder). It is renamed
// out of its place first: when that is refused, nothing is deleted and the error names the
// folder. Holds the library's lock ("busy").
shell::Result<void, std::string> library_remove(const std::string& dir, const std::string& id);
// Shows the game's `game.swf` in the file manager; "not-found" for a linked folder or file.
shell::Result<void, std::string> library_reveal(shell::AppHandle& app, const std::string& dir,
                                                const std::string& id);
// Applies the patch to the game's record (read as read_game_record does: "not-found" when it
// does not read) under the library's lock ("busy").
shell::Result<LibraryEntry, std::string> library_update(shell::AppHandle& app, const std::string& dir,
                                                        const std::string& id, const GamePatch& patch);
// Total size in bytes of everything under `path`; links count with their own size.
std::uint64_t dir_size(const std::filesystem::path& path);
// dir_size of a folder that can be listed; "not-found" when nothing is there, the system's
// text when it cannot be read (so the library screen can tell a missing or unreadable library
// folder from an empty one).
shell::Result<std::uint64_t, std::string> library_usage(const std::string& path);
// Creates the folder with its parents and opens it in the file manager.
shell::Result<void, std::string> open_library_folder(shell::AppHandle& app, const std::string& path);

}  // namespace tevrasol::library
