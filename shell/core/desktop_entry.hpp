#pragma once
// Freedesktop ".desktop" entries for the program: the URL-scheme handler and the autostart
// entry. Exec lines are quoted so that any executable path (spaces, quotes, "$", "%", "\")
// reaches the program as one argument.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/result.hpp"

namespace shell {

struct DesktopApp {
    std::string id;    // application identifier, used for file names
    std::string name;  // display name
    std::filesystem::path exe;
};

// One Exec argument, as it is when it holds only plain characters, else quoted and escaped for the Exec key (string-value escapes included).
// Fails for texts that are not UTF-8 or hold control characters.
Result<std::string> desktop_exec_arg(std::string_view arg);

// A complete entry: Type=Application, Name, Exec=<exe> <args...> and the extra lines.
// `args` are written as they are (field codes such as %u are allowed there).
Result<std::string> desktop_entry(const DesktopApp& app, const std::vector<std::string>& args,
                                  const std::vector<std::string>& extra_lines);

}  // namespace shell
