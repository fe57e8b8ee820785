/*
 * Installs a release: it refuses a system-managed copy and parses the key and signature before
 * downloading, so a bad key or signature costs no download. It then downloads with progress
 * events, verifies the data against the signature and the manifest's version, and only then
 * replaces the executable.
 */
#include "shell/core/services/updater_install.hpp"

#include "shell/core/platform/file_io.hpp"
#include "shell/core/platform/process.hpp"
#include "shell/core/services/updater.hpp"

namespace shell::updater {
namespace {

// 512 MiB.
constexpr std::size_t kMaxPackageBytes = std::size_t{512} << 20;

}  // namespace

Result<void> replace_executable(const std::filesystem::path& exe, std::string_view data) {
    // The new file gets mode 0755 so it stays executable.
    auto written = file_io::replace_file(exe, data, {.mode = 0755});
    if (!written) return unexpected(written.error().text());
    return {};
}

Result<void> Updater::download_and_install(const Release& release,
                                           const std::function<void(const ProgressEvent&)>& progress) {
    if (settings_.system_managed) {
        return unexpected(std::string("this copy of the program is installed by the system's package manager, "
                                      "which installs its updates"));
    }
    auto key = parse_public_key(settings_.pubkey);
    if (!key) return unexpected("the built-in update key is unusable: " + key.error());
    auto sig = parse_signature(release.signature);
    if (!sig) return unexpected(sig.error());
    Fetch hooks;
    hooks.on_start = [&](std::optional<std::uint64_t> len) { progress({ProgressEvent::Started, len, 0}); };
    hooks.on_chunk = [&](std::size_t n) { progress({ProgressEvent::Progress, std::nullopt, n}); };
    auto data = http_get(release.url, settings_.allow_insecure_transport, kMaxPackageBytes, hooks);
    if (!data) return unexpected(data.error());
    progress({ProgressEvent::Finished, std::nullopt, 0});
    // Verification comes before any write, so a bad download leaves the running executable
    // untouched.
    if (auto ok = verify(*key, *sig, *data, release.version); !ok) return ok;
    // The configured path is used when set; otherwise this process's executable.
    auto exe = settings_.exe.empty() ? current_exe() : settings_.exe;
    if (exe.empty()) return unexpected(std::string("cannot find the executable of this process"));
    return replace_executable(exe, *data);
}

}  // namespace shell::updater
