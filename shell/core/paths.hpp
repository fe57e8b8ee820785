#pragma once
// Per-user folders, following the XDG base directory rules: the application data folder is
// "$XDG_DATA_HOME/<identifier>" (or "~/.local/share/<identifier>"), the log folder is "logs"
// inside it.
#include <filesystem>
#include <string_view>

namespace shell::paths {

std::filesystem::path home_dir();
std::filesystem::path data_home();
std::filesystem::path cache_home();
std::filesystem::path app_data_dir(std::string_view identifier);
std::filesystem::path app_log_dir(std::string_view identifier);
std::filesystem::path app_cache_dir(std::string_view identifier);

}  // namespace shell::paths
