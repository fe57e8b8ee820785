#pragma once
// Folder helpers used when game folders are copied or moved.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "shell/core/base/result.hpp"
#include "shell/core/platform/file_io.hpp"

namespace tevrasol::library {

// Copies the folder `source` into `target` (created with its parents; an existing folder is
// fine and same-named files in it are replaced). Real sub-folders are copied recursively;
// everything else, symbolic links included, goes through the whole-file copy. Each file is
// flushed to disk. Stops at the first error and keeps what was copied. Refuses
// (invalid_argument) a target that lies inside the source, which would never end.
shell::Result<void, std::error_code> copy_dir_all(const std::filesystem::path& source,
                                                  const std::filesystem::path& target);

// Moves `source` to `target`, which must not exist. On one file system this is one rename.
// Otherwise the folder is copied under a hidden name beside `target`, flushed, renamed to
// `target`, and only then is the source deleted (renamed to its hidden deletion name first):
// `target` never exists half-filled, and the source stays whole until the copy stands.
shell::Result<void, std::error_code> move_dir(const std::filesystem::path& source,
                                              const std::filesystem::path& target);

// Where moving a game folder stopped: the step that failed and its error, with `path` the file
// or folder it stopped at, relative to the game folder (empty when the error concerns the
// whole folder).
struct MoveError : shell::file_io::Error {
    // The game stands whole at the target: only giving up the source failed.
    bool placed = false;
};

// move_dir for a whole game, onto any file system: the copy creates every file and folder
// exclusively, so names that the target cannot tell apart ("Notes.txt" and "notes.txt" on
// FAT) stop the copy with file_exists instead of one overwriting the other; a symbolic link
// that names no regular file (a dangling one) is copied as a link. A copy that fails leaves
// nothing in the target and the source whole.
shell::Result<void, MoveError> move_game_dir(const std::filesystem::path& source,
                                             const std::filesystem::path& target);

}  // namespace tevrasol::library
