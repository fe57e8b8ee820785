#pragma once
// The Linux side of start at login and of the URL-scheme registration: freedesktop ".desktop"
// entries and "mimeapps.list", written with GLib's key-file functions. Exec lines are quoted
// so that any executable path (spaces, quotes, "$", "%", "\") reaches the program as one
// argument.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/services/autostart.hpp"
#include "shell/core/base/result.hpp"

namespace shell::gtk {

// One Exec argument, as it is when it holds only plain characters, else quoted for the Exec
// key (the key file adds the escapes of string values when it writes it). Fails for texts
// that are not UTF-8 or hold control characters.
Result<std::string> desktop_exec_arg(std::string_view arg);

// A complete entry: Type=Application, Version, Name, Exec=<exe> <args...>, Terminal=false and
// the extra keys. `args` are written as they are (field codes such as %u are allowed there).
Result<std::string> desktop_entry(const DesktopApp& app, const std::vector<std::string>& args,
                                  const std::vector<std::pair<std::string, std::string>>& extra_keys);

// "<config_home>/autostart/<app id>.desktop", starting the executable with `args`.
class DesktopAutostart final : public Autostart {
public:
    DesktopAutostart(std::filesystem::path config_home, DesktopApp app, std::vector<std::string> args);
    Result<void> enable() override;
    Result<void> disable() override;
    Result<bool> is_enabled() const override;
    std::filesystem::path entry_path() const;

private:
    std::filesystem::path config_home_;
    DesktopApp app_;
    std::vector<std::string> args_;
};

// The launcher entry that an installation of this program put in place, when it handles the
// schemes: the first "<id>.desktop" of "<dir>/applications" along `data_dirs` (the user's data
// folder first, then the system's, the order in which the desktop looks entries up), if its
// MimeType names every "x-scheme-handler/<scheme>" and its Exec starts `app.exe` (a bare name
// is looked up in PATH). Answers the entry's file name.
std::optional<std::string> installed_handler(const DesktopApp& app, const std::vector<std::string>& schemes,
                                             const std::vector<std::filesystem::path>& data_dirs);

// Registers `app` as the default handler of the schemes for this user, in
// "<config_home>/mimeapps.list", keeping every other entry and comment of that file. The
// handler is the installed launcher entry when there is one for this executable (see
// `installed_handler`; `data_dirs` are the system's data folders), and a hidden entry of this
// program in the user's data folder is then removed, so the desktop lists one handler.
// Otherwise (a build folder, a copy elsewhere) the program writes its own hidden handler,
// "<data_home>/applications/<id>-handler.desktop" (NoDisplay, MimeType, Exec with %u).
// A mimeapps.list that is not a key file is left alone and the registration fails.
Result<void> register_url_schemes(const DesktopApp& app, const std::vector<std::string>& schemes,
                                  const std::filesystem::path& data_home, const std::filesystem::path& config_home,
                                  const std::vector<std::filesystem::path>& data_dirs = {});

// The mimeapps.list text with `mime_type` defaulting to `desktop_id` under [Default Applications].
Result<std::string> set_default_handler(std::string_view mimeapps, std::string_view mime_type,
                                        std::string_view desktop_id);

}  // namespace shell::gtk
