/*
 * Finds per-user folders. Each getter takes an absolute environment variable when one is set, and
 * otherwise derives a path from the home folder, which comes from HOME, then the password
 * database, then the root folder.
 */
#include "shell/core/xdg.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace shell::xdg {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // Unset, empty and relative values all count as absent, so callers fall through to their
    // defaults.
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::filesystem::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

}  // namespace

std::filesystem::path home_dir() {
    if (auto home = absolute_env("HOME")) return *home;
    // Scratch space for getpwuid_r's strings. A lookup that fails, or finds no entry or no home,
    // falls through to "/".
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "/";
}

std::filesystem::path data_home() {
    if (auto dir = absolute_env("XDG_DATA_HOME")) return *dir;
    return home_dir() / ".local" / "share";
}

std::filesystem::path config_home() {
    if (auto dir = absolute_env("XDG_CONFIG_HOME")) return *dir;
    return home_dir() / ".config";
}

std::optional<std::filesystem::path> runtime_dir() { return absolute_env("XDG_RUNTIME_DIR"); }

}  // namespace shell::xdg
