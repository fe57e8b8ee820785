/*
 * Manages the login-start desktop entry and exposes it as three registry services. enable quotes
 * each stored argument for the Exec line, builds the entry with the GNOME autostart key, and
 * writes it with mode 0600, creating folders as needed. disable and is_enabled only touch the one
 * entry path. The registered handlers capture the Autostart by reference, so it must outlive their
 * use.
 */
#include "shell/core/autostart.hpp"

#include <system_error>

#include "shell/core/file_io.hpp"
#include "shell/core/service_registry.hpp"

namespace shell {

Autostart::Autostart(std::filesystem::path config_home, DesktopApp app, std::vector<std::string> args)
    : config_home_(std::move(config_home)), app_(std::move(app)), args_(std::move(args)) {}

std::filesystem::path Autostart::entry_path() const { return config_home_ / "autostart" / (app_.id + ".desktop"); }

Result<void> Autostart::enable() {
    std::vector<std::string> quoted;
    for (const auto& a : args_) {
        // One argument that desktop_exec_arg rejects fails the whole call before anything is
        // written.
        auto q = desktop_exec_arg(a);
        if (!q) return unexpected("invalid autostart argument: " + q.error());
        quoted.push_back(*q);
    }
    auto entry = desktop_entry(app_, quoted, {"X-GNOME-Autostart-enabled=true"});
    if (!entry) return unexpected(entry.error());
    auto written = file_io::replace_file(entry_path(), *entry, {.mode = 0600, .create_folders = true});
    if (!written) return unexpected(written.error().text());
    return {};
}

Result<void> Autostart::disable() {
    std::error_code ec;
    // remove reports a missing file as false, not as an error, so disabling twice succeeds.
    std::filesystem::remove(entry_path(), ec);
    if (ec) return unexpected("cannot remove " + entry_path().string() + ": " + ec.message());
    return {};
}

Result<bool> Autostart::is_enabled() const {
    std::error_code ec;
    const bool exists = std::filesystem::is_regular_file(entry_path(), ec);
    // A missing folder or file simply means not enabled; only other inspection failures become
    // errors.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return unexpected("cannot inspect " + entry_path().string() + ": " + ec.message());
    }
    return exists;
}

void register_autostart_service(ServiceRegistry& registry, Autostart& autostart) {
    registry.add("autostart.enable", [&autostart](const nlohmann::json&, ServiceDone done) {
        auto r = autostart.enable();
        // Success answers JSON null; a failure passes its text on.
        done(r ? Result<nlohmann::json>(nullptr) : unexpected(r.error()));
    });
    registry.add("autostart.disable", [&autostart](const nlohmann::json&, ServiceDone done) {
        auto r = autostart.disable();
        done(r ? Result<nlohmann::json>(nullptr) : unexpected(r.error()));
    });
    registry.add("autostart.isEnabled", [&autostart](const nlohmann::json&, ServiceDone done) {
        auto r = autostart.is_enabled();
        // The bool goes back as JSON true or false.
        done(r ? Result<nlohmann::json>(*r) : unexpected(r.error()));
    });
}

}  // namespace shell
