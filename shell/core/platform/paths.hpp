#pragma once
// Per-user folders. The first group is the platform's (its Linux side, after the XDG base
// directory rules, is shell/core/platform/posix/paths.cpp); the application's own folders are made
// from them here: application data "<data_home>/<identifier>", the log folder "logs" inside
// it, and the cache "<cache_home>/<identifier>".
#include <filesystem>
#include <optional>
#include <string_view>

namespace shell::paths {

// ---- the platform's per-user folders --------------------------------------------------------
// Environment values that are not absolute paths are ignored, as the XDG rules ask.
std::filesystem::path home_dir();
std::filesystem::path data_home();    // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path config_home();  // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path cache_home();   // $XDG_CACHE_HOME or ~/.cache
std::optional<std::filesystem::path> runtime_dir();  // $XDG_RUNTIME_DIR when set and absolute

// ---- the application's folders --------------------------------------------------------------
std::filesystem::path app_data_dir(std::string_view identifier);
std::filesystem::path app_log_dir(std::string_view identifier);
std::filesystem::path app_cache_dir(std::string_view identifier);

}  // namespace shell::paths
