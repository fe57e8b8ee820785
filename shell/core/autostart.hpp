#pragma once
// The start-at-login entry "<config_home>/autostart/<app id>.desktop"; it starts the
// executable with the given arguments (the program passes exactly "--minimized").
#include <filesystem>
#include <string>
#include <vector>

#include "shell/core/desktop_entry.hpp"
#include "shell/core/result.hpp"

namespace shell {

class ServiceRegistry;

class Autostart {
public:
    Autostart(std::filesystem::path config_home, DesktopApp app, std::vector<std::string> args);

    Result<void> enable();   // writes (or rewrites) the entry
    Result<void> disable();  // removes it; no entry is not an error
    Result<bool> is_enabled() const;

    std::filesystem::path entry_path() const;

private:
    std::filesystem::path config_home_;
    DesktopApp app_;
    std::vector<std::string> args_;
};

// "autostart.enable", "autostart.disable", "autostart.isEnabled".
void register_autostart_service(ServiceRegistry& registry, Autostart& autostart);

}  // namespace shell
