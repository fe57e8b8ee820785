#pragma once
// Importing SWF files the user already has.
#include <cstdint>
#include <filesystem>
#include <string>

#include "shell/core/bridge/app_handle.hpp"
#include "shell/core/base/result.hpp"
#include "src/library/game_meta.hpp"

namespace tevrasol::library {

inline constexpr std::uint64_t kMaxGameFileSize = 536'870'912;

// The file's length when it starts with an SWF signature ("FWS", "CWS" or "ZWS") and is at
// most 512 MiB: "invalid-swf", "too-large" or the file-system error's text otherwise.
shell::Result<std::uint64_t, std::string> check_swf(const std::filesystem::path& path);

// The file name without its extension, with "-", "." and "_" as spaces and white space
// collapsed; "SWF" when nothing is left.
std::string title_from_file_name(const std::string& path);

// Copies the file into a new game folder "local-{slug}" (with "-2", "-3", ... while taken)
// of `dir` and writes its record.
shell::Result<LibraryEntry, std::string> library_import(shell::AppHandle& app, const std::string& dir,
                                                        const std::string& path);

}  // namespace tevrasol::library
