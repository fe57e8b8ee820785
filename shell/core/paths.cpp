/*
 * Resolves the per-user home, data and cache folders. Each XDG variable is used when it holds an
 * absolute path; otherwise a folder under the home folder is used. The app folders then append the
 * identifier.
 */
#include "shell/core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace shell::paths {
namespace fs = std::filesystem;

namespace {
// An environment folder counts only when it is an absolute path.
fs::path env_dir(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    fs::path p(value);
    // A relative value gives an empty path, which makes the caller fall back.
    return p.is_absolute() ? p : fs::path();
}
}  // namespace

fs::path home_dir() {
    if (auto home = env_dir("HOME"); !home.empty()) return home;
    // Without a usable HOME, the password database is asked, and the temporary folder is the last
    // resort.
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return fs::temp_directory_path();
}

fs::path data_home() {
    if (auto dir = env_dir("XDG_DATA_HOME"); !dir.empty()) return dir;
    return home_dir() / ".local" / "share";
}

fs::path cache_home() {
    if (auto dir = env_dir("XDG_CACHE_HOME"); !dir.empty()) return dir;
    return home_dir() / ".cache";
}

fs::path app_data_dir(std::string_view identifier) { return data_home() / std::string(identifier); }
fs::path app_log_dir(std::string_view identifier) { return app_data_dir(identifier) / "logs"; }
fs::path app_cache_dir(std::string_view identifier) { return cache_home() / std::string(identifier); }

}  // namespace shell::paths
