#pragma once
// Replaces a file's content so that a crash leaves either the old or the new content, never
// a mix: the bytes go to a temporary file in the same folder, are flushed to disk, and the
// temporary file is renamed over the target.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/core/result.hpp"

namespace shell {

// Creates the parent folder when missing; the new file gets the permission bits `mode`.
// Errors are display texts.
Result<void> write_file_atomic(const std::filesystem::path& file, std::string_view content, mode_t mode = 0600);

// Reads a whole file; errors are display texts.
Result<std::string> read_file(const std::filesystem::path& file);

}  // namespace shell
