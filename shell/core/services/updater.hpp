#pragma once
// The self-updater: a JSON manifest names the newest version and, per platform, the URL of the
// new executable and its minisign signature. Nothing downloaded is installed before its
// signature has been checked against the built-in public key and its trusted comment names the
// manifest's version.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/bridge/plugin.hpp"
#include "shell/core/base/result.hpp"

namespace shell::updater {

// ---- versions ---------------------------------------------------------------------------
// Semantic Versioning 2.0: major.minor.patch (numbers without leading zeros) with an optional
// "-pre-release" and "+build"; both are dot-separated lists of non-empty identifiers of
// letters, digits and hyphens, and numeric pre-release identifiers have no leading zeros.
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;
};
Result<SemVer> parse_version(std::string_view text);
// Below, equal to or above 0, by Semantic Versioning precedence: a pre-release sorts before
// its release, its identifiers compare one by one (numbers by value and below text, text in
// ASCII order, a shorter list first when all shared ones are equal); build data is ignored.
int compare(const SemVer& a, const SemVer& b);

// ---- minisign -----------------------------------------------------------------------------
struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};
// `encoded` is the public-key file base64-encoded as a whole (untrusted comment line and key
// line), or the bare key line.
Result<PublicKey> parse_public_key(std::string_view encoded);

struct Signature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};
// `text` is a signature file (four lines), or the same base64-encoded as a whole.
Result<Signature> parse_signature(std::string_view text);

// Checks the signature of `data` and its trusted comment; the comment must carry the token
// "version:<expected_version>".
Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view data,
                    std::string_view expected_version);

// Signs `data` (development update host and tests). `secret` is libsodium's 64-byte key.
std::string sign(const std::array<std::uint8_t, 64>& secret, const std::array<std::uint8_t, 8>& key_id,
                 std::string_view data, std::string_view trusted_comment, bool prehashed);
std::string encode_public_key(const PublicKey& key);  // base64 of a whole public-key file

// ---- manifest -----------------------------------------------------------------------------
struct Release {
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
    std::string url;        // of the new executable (https)
    std::string signature;  // minisign signature of it
};
// {"version", "notes"?, "pub_date"?, "platforms": {"<os>-<arch>": {"url", "signature"}}}
Result<Release> parse_manifest(std::string_view json, std::string_view platform);
std::string current_platform();  // "linux-x86_64", ...

// ---- install ------------------------------------------------------------------------------
// Writes `data` as an executable beside `exe` and renames it over `exe`; on any failure the
// old executable stays and the temporary file is removed.
Result<void> replace_executable(const std::filesystem::path& exe, std::string_view data);

// ---- the service --------------------------------------------------------------------------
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
