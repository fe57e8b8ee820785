#pragma once
// Per-user folders after the XDG base directory rules. Relative values of the variables are
// ignored, as the rules ask.
#include <filesystem>
#include <optional>

namespace shell::xdg {

std::filesystem::path home_dir();
std::filesystem::path data_home();    // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path config_home();  // $XDG_CONFIG_HOME or ~/.config
std::optional<std::filesystem::path> runtime_dir();  // $XDG_RUNTIME_DIR when set and absolute

}  // namespace shell::xdg
