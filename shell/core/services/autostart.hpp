#pragma once
// Start at login: an entry of the platform that starts the executable with the given
// arguments (the program passes exactly "--minimized"). The Linux side, an XDG autostart
// ".desktop" entry, is shell/gtk/desktop_entries.cpp.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/base/result.hpp"

namespace shell {

class ServiceRegistry;

// The program as launcher entries name it.
struct DesktopApp {
    std::string id;    // application identifier, used for file names
    std::string name;  // display name
    std::filesystem::path exe;
};

class Autostart {
public:
    virtual ~Autostart() = default;
    virtual Result<void> enable() = 0;   // writes (or rewrites) the entry
    virtual Result<void> disable() = 0;  // removes it; no entry is not an error
    virtual Result<bool> is_enabled() const = 0;
};

// The platform's start-at-login entry of `app`.
std::unique_ptr<Autostart> make_autostart(const DesktopApp& app, std::vector<std::string> args);

// "autostart.enable", "autostart.disable", "autostart.isEnabled".
void register_autostart_service(ServiceRegistry& registry, Autostart& autostart);

}  // namespace shell
