/*
 * Builds an application's data, log and cache folders by joining its identifier onto the data and
 * cache homes.
 */
#include "shell/core/platform/paths.hpp"

#include <string>

namespace shell::paths {
namespace fs = std::filesystem;

fs::path app_data_dir(std::string_view identifier) { return data_home() / std::string(identifier); }
// Logs live inside the app's data folder, not under the cache home.
fs::path app_log_dir(std::string_view identifier) { return app_data_dir(identifier) / "logs"; }
fs::path app_cache_dir(std::string_view identifier) { return cache_home() / std::string(identifier); }

}  // namespace shell::paths
