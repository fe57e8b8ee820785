// The per-user folders of shell/core/platform/paths.hpp on Linux: the XDG base directory rules.
#include "shell/core/platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace shell::paths {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // Unset, empty and relative values all count as absent, so callers fall back to their
    // defaults.
    if (value == nullptr || *value == '\0') return std::nullopt;
    fs::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

}  // namespace

fs::path home_dir() {
    if (auto home = absolute_env("HOME")) return *home;
    // Without an absolute HOME, the home folder comes from the password database entry for the
    // real user id, read into a 16 KiB buffer. If that fails, the temp folder is used, and / when
    // even that cannot be found.
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    std::error_code ec;
    auto tmp = fs::temp_directory_path(ec);
    return ec ? fs::path("/") : tmp;
}

fs::path data_home() {
    if (auto dir = absolute_env("XDG_DATA_HOME")) return *dir;
    return home_dir() / ".local" / "share";
}

fs::path config_home() {
    if (auto dir = absolute_env("XDG_CONFIG_HOME")) return *dir;
    return home_dir() / ".config";
}

fs::path cache_home() {
    if (auto dir = absolute_env("XDG_CACHE_HOME")) return *dir;
    return home_dir() / ".cache";
}

std::optional<fs::path> runtime_dir() { return absolute_env("XDG_RUNTIME_DIR"); }

}  // namespace shell::paths
