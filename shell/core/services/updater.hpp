#pragma once
// The self-updater: a JSON manifest names the newest version and, per platform, the URL of the
// new executable and its minisign signature. Nothing downloaded is installed before its
// signature has been checked against the built-in public key and its trusted comment names the
// manifest's version.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/base/result.hpp"
#include "shell/core/bridge/plugin.hpp"
#include "shell/core/services/updater_install.hpp"
#include "shell/core/services/updater_manifest.hpp"
#include "shell/core/services/updater_signature.hpp"
#include "shell/core/services/updater_version.hpp"

namespace shell::updater {

struct Settings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string current_version;
    std::filesystem::path exe;  // empty: this process's executable
    bool allow_insecure_transport = false;  // plain http (tests only)
    // A copy that belongs to the system (installed by the package manager, or one this user
    // cannot replace) takes its updates from the system: the updater offers and installs none
    // for it. Set at start from the executable (`system_owned_exe`).
    bool system_managed = false;
};

struct ProgressEvent {
    enum Kind { Started, Progress, Finished } kind = Started;
    std::optional<std::uint64_t> content_length;
    std::uint64_t chunk_length = 0;
};
nlohmann::json to_json(const ProgressEvent& e);

// GET of a URL (whole body); `on_chunk` sees the declared length first and each chunk.
struct Fetch {
    std::function<void(std::optional<std::uint64_t>)> on_start;
    std::function<void(std::size_t)> on_chunk;
};
Result<std::string> http_get(const std::string& url, bool allow_http, std::size_t max_bytes, const Fetch& hooks = {});

class Updater {
public:
    explicit Updater(Settings settings) : settings_(std::move(settings)) {}
    // The newer release of the first endpoint that answers, or nullopt when none is newer; an
    // error when the newer release's signature cannot be read.
    Result<std::optional<Release>> check();
    // Downloads `release`, checks its signature and installs it.
    Result<void> download_and_install(const Release& release, const std::function<void(const ProgressEvent&)>& progress);
    // {version, currentVersion, date?, body?}
    nlohmann::json describe(const Release& release) const;

private:
    Settings settings_;
};

// "updater.check", "updater.downloadAndInstall" (events "updater-progress") and
// "process.restart" (re-executes this program with its arguments).
std::unique_ptr<Plugin> plugin(Settings settings);

}  // namespace shell::updater
