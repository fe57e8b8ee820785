#pragma once
// Saves files: opaque JSON text written to and read from a file the user chose, and the log
// folder opened in the file manager.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/bridge/app_handle.hpp"
#include "shell/core/base/result.hpp"

namespace tevrasol::support {

// The largest saves file that is imported: 64 MiB.
inline constexpr std::uintmax_t kMaxSavesBytes = 67'108'864;

// The path when the extension of its last component is "json" in any letter case, else
// "invalid-path".
shell::Result<std::filesystem::path> ensure_json_path(std::string_view path);

// Where `text` stops being valid UTF-8: the error's text ("invalid utf-8 sequence of 1 bytes
// from index 5", "incomplete utf-8 byte sequence from index 5"), or nullopt when it is valid.
std::optional<std::string> utf8_error(std::string_view text);

// Writes `contents` to a new file beside `path` and renames it over `path`, so an earlier file
// there stays whole when the write fails. Where the folder takes no new file, or the file has
// other hard links or another owner, it is written in place instead.
shell::Result<void> saves_export(std::string_view path, std::string_view contents);
// The whole file as text, at most kMaxSavesBytes ("too-large"). Anything but a regular file
// (a pipe, a device) is refused without waiting on it: "not a regular file".
shell::Result<std::string> saves_import(std::string_view path);
// Creates the log folder when missing and opens it in the file manager.
shell::Result<void> open_log_folder(shell::AppHandle& app);

}  // namespace tevrasol::support
