#pragma once
// Installing a downloaded executable in place of the running one.
#include <filesystem>
#include <string_view>

#include "shell/core/base/result.hpp"

namespace shell::updater {

// Writes `data` as an executable beside `exe` and renames it over `exe`; on any failure the
// old executable stays and the temporary file is removed.
Result<void> replace_executable(const std::filesystem::path& exe, std::string_view data);

}  // namespace shell::updater
