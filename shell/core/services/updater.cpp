#include "shell/core/services/updater.hpp"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <thread>

#include "shell/core/platform/file_io.hpp"
#include "shell/core/base/http_client.hpp"
#include "shell/core/base/logging.hpp"
#include "shell/core/bridge/plugin.hpp"
#include "shell/core/platform/process.hpp"

namespace shell::updater {
namespace {

constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr std::size_t kMaxPackageBytes = std::size_t{512} << 20;

Result<std::string> base64_decode(std::string_view text) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n",
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return unexpected(std::string("invalid base64"));
    }
    out.resize(len);
    return out;
}

std::string base64_encode(const void* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        std::string line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

Result<std::uint64_t> number(std::string_view s) {
    std::uint64_t v = 0;
    if (s.empty()) return unexpected(std::string("empty version number"));
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return unexpected("invalid version number \"" + std::string(s) + "\"");
    return v;
}

}  // namespace

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A dot-separated list of non-empty identifiers of ASCII letters, digits and hyphens.
bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
    for (;;) {
        const auto dot = s.find('.');
        const auto id = s.substr(0, dot);
        if (id.empty()) return false;
        for (char c : id) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
        }
        if (numeric_without_leading_zero && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        s.remove_prefix(dot + 1);
    }
}

// Compares two pre-release identifiers: numbers by value and below text, text by ASCII order.
int compare_identifier(std::string_view a, std::string_view b) {
    const bool an = is_digits(a), bn = is_digits(b);
    if (an && bn) {
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (an != bn) return an ? -1 : 1;
    const int c = a.compare(b);
    return (c > 0) - (c < 0);
}

}  // namespace

Result<SemVer> parse_version(std::string_view text) {
    const std::string whole(text);
    const auto invalid = [&] { return unexpected("invalid version \"" + whole + "\""); };
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        if (!valid_identifiers(text.substr(plus + 1), false)) return invalid();
        text = text.substr(0, plus);
    }
    SemVer v;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (!valid_identifiers(v.pre, true)) return invalid();
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return invalid();
        const auto piece = text.substr(0, dot);
        if (!is_digits(piece) || (piece.size() > 1 && piece[0] == '0')) return invalid();
        auto n = number(piece);
        if (!n) return unexpected(n.error());
        *parts[i] = *n;
        if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
    }
    return v;
}

int compare(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    if (a.pre == b.pre) return 0;
    if (a.pre.empty()) return 1;
    if (b.pre.empty()) return -1;
    std::string_view x = a.pre, y = b.pre;
    for (;;) {
        const auto dx = x.find('.'), dy = y.find('.');
        if (int c = compare_identifier(x.substr(0, dx), y.substr(0, dy)); c != 0) return c;
        if (dx == std::string_view::npos || dy == std::string_view::npos) {
            if (dx == dy) return 0;
            return dx == std::string_view::npos ? -1 : 1;  // fewer identifiers sort first
        }
        x.remove_prefix(dx + 1);
        y.remove_prefix(dy + 1);
    }
}

Result<PublicKey> parse_public_key(std::string_view encoded) {
    std::string line(encoded);
    if (auto file = base64_decode(encoded); file && file->find("untrusted comment:") != std::string::npos) {
        auto lines = lines_of(*file);
        if (lines.size() != 2 || !starts_with(lines[0], "untrusted comment:")) {
            return unexpected(std::string("invalid public key file"));
        }
        line = lines[1];
    }
    auto raw = base64_decode(line);
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return unexpected(std::string("invalid public key"));
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    std::string file(text);
    if (!starts_with(text, "untrusted comment:")) {
        auto decoded = base64_decode(text);
        if (!decoded) return unexpected(std::string("invalid signature: not a signature file"));
        file = std::move(*decoded);
    }
    auto lines = lines_of(file);
    if (lines.size() != 4 || !starts_with(lines[0], "untrusted comment:") || !starts_with(lines[2], "trusted comment: ")) {
        return unexpected(std::string("invalid signature: not a signature file"));
    }
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 74) return unexpected(std::string("invalid signature"));
    Signature sig;
    if (raw->substr(0, 2) == "ED") sig.prehashed = true;
    else if (raw->substr(0, 2) != "Ed") return unexpected(std::string("invalid signature: unknown algorithm"));
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    sig.trusted_comment = lines[2].substr(std::strlen("trusted comment: "));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return unexpected(std::string("invalid signature: bad global signature"));
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

namespace {
std::array<std::uint8_t, 64> blake2b(std::string_view data) {
    std::array<std::uint8_t, 64> hash{};
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, hash.size());
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    crypto_generichash_final(&st, hash.data(), hash.size());
    return hash;
}

bool names_version(std::string_view comment, std::string_view version) {
    const std::string token = "version:" + std::string(version);
    std::size_t pos = 0;
    while ((pos = comment.find(token, pos)) != std::string_view::npos) {
        bool start_ok = pos == 0 || comment[pos - 1] == ' ' || comment[pos - 1] == '\t';
        std::size_t end = pos + token.size();
        bool end_ok = end == comment.size() || comment[end] == ' ' || comment[end] == '\t';
        if (start_ok && end_ok) return true;
        pos = end;
    }
    return false;
}
}  // namespace

Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view data, std::string_view expected_version) {
    if (sodium_init() < 0) return unexpected(std::string("cannot initialise libsodium"));
    if (key.key_id != sig.key_id) return unexpected(std::string("the signature was made with another key"));
    int ok;
    if (sig.prehashed) {
        auto hash = blake2b(data);
        ok = crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data());
    } else {
        ok = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                         data.size(), key.key.data());
    }
    if (ok != 0) return unexpected(std::string("signature verification failed"));
    std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0) {
        return unexpected(std::string("trusted comment verification failed"));
    }
    if (!names_version(sig.trusted_comment, expected_version)) {
        return unexpected("the signature was not made for version " + std::string(expected_version));
    }
    return {};
}

std::string sign(const std::array<std::uint8_t, 64>& secret, const std::array<std::uint8_t, 8>& key_id,
                 std::string_view data, std::string_view trusted_comment, bool prehashed) {
    if (sodium_init() < 0) return {};
    std::array<std::uint8_t, 74> raw{};
    raw[0] = 'E';
    raw[1] = prehashed ? 'D' : 'd';
    std::memcpy(raw.data() + 2, key_id.data(), 8);
    if (prehashed) {
        auto hash = blake2b(data);
        crypto_sign_detached(raw.data() + 10, nullptr, hash.data(), hash.size(), secret.data());
    } else {
        crypto_sign_detached(raw.data() + 10, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                             secret.data());
    }
    std::string global(reinterpret_cast<const char*>(raw.data() + 10), 64);
    global += trusted_comment;
    std::array<std::uint8_t, 64> gsig{};
    crypto_sign_detached(gsig.data(), nullptr, reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                         secret.data());
    return "untrusted comment: signature from tevrasol update key\n" + base64_encode(raw.data(), raw.size()) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64_encode(gsig.data(), gsig.size()) + "\n";
}

std::string encode_public_key(const PublicKey& key) {
    std::array<std::uint8_t, 42> raw{};
    raw[0] = 'E';
    raw[1] = 'd';
    std::memcpy(raw.data() + 2, key.key_id.data(), 8);
    std::memcpy(raw.data() + 10, key.key.data(), 32);
    std::string file = "untrusted comment: tevrasol update public key\n" + base64_encode(raw.data(), raw.size()) + "\n";
    return base64_encode(file.data(), file.size());
}

std::string current_platform() {
#if defined(__x86_64__)
    const char* arch = "x86_64";
#elif defined(__aarch64__)
    const char* arch = "aarch64";
#elif defined(__i386__)
    const char* arch = "i686";
#else
    const char* arch = "unknown";
#endif
    return std::string("linux-") + arch;
}

Result<Release> parse_manifest(std::string_view text, std::string_view platform) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return unexpected(std::string("the manifest is not a JSON object"));
    auto str = [&](const nlohmann::json& o, const char* key) -> std::optional<std::string> {
        auto it = o.find(key);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    Release r;
    auto version = str(j, "version");
    if (!version) return unexpected(std::string("the manifest has no version"));
    if (starts_with(*version, "v")) version->erase(0, 1);
    if (auto v = parse_version(*version); !v) return unexpected("the manifest has an " + v.error());
    r.version = *version;
    r.notes = str(j, "notes");
    r.date = str(j, "pub_date");
    auto platforms = j.find("platforms");
    if (platforms == j.end() || !platforms->is_object()) return unexpected(std::string("the manifest has no platforms"));
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object()) {
        return unexpected("the manifest has no entry for " + std::string(platform));
    }
    auto url = str(*entry, "url");
    auto signature = str(*entry, "signature");
    if (!url || url->empty()) return unexpected(std::string("the manifest entry has no url"));
    if (!signature || signature->empty()) return unexpected(std::string("the manifest entry has no signature"));
    r.url = *url;
    r.signature = *signature;
    return r;
}

Result<void> replace_executable(const std::filesystem::path& exe, std::string_view data) {
    auto written = file_io::replace_file(exe, data, {.mode = 0755});
    if (!written) return unexpected(written.error().text());
    return {};
}

nlohmann::json to_json(const ProgressEvent& e) {
    nlohmann::json j;
    switch (e.kind) {
    case ProgressEvent::Started:
        j["event"] = "Started";
        j["contentLength"] = e.content_length ? nlohmann::json(*e.content_length) : nlohmann::json(nullptr);
        break;
    case ProgressEvent::Progress:
        j["event"] = "Progress";
        j["chunkLength"] = e.chunk_length;
        break;
    case ProgressEvent::Finished:
        j["event"] = "Finished";
        break;
    }
    return j;
}

Result<std::string> http_get(const std::string& url, bool allow_http, std::size_t max_bytes, const Fetch& hooks) {
    if (!starts_with(url, "https://") && !(allow_http && starts_with(url, "http://"))) {
        return unexpected("refusing a URL that is not https: " + url);
    }
    auto client =
        http::http_client({.user_agent = "tevrasol-updater", .https_only = !allow_http, .stall_seconds = 60});
    if (!client) return unexpected(std::string("cannot create an HTTP client"));
    std::string body;
    bool too_large = false;
    long status = 0;
    std::optional<std::uint64_t> length;
    bool started = false;
    http::HttpStreamHandler handler;
    handler.on_head = [&](const http::HttpHead& head) {
        status = head.status;
        length = head.content_length;
        return http::Flow::Go;
    };
    handler.on_chunk = [&](std::string_view chunk) {
        if (!started) {
            started = true;
            if (status == 200 && hooks.on_start) hooks.on_start(length);
        }
        if (body.size() + chunk.size() > max_bytes) {
            too_large = true;
            return http::Flow::Stop;
        }
        body.append(chunk);
        if (hooks.on_chunk) hooks.on_chunk(chunk.size());
        return http::Flow::Go;
    };
    const auto end = client->get(url, handler);
    if (too_large) return unexpected("the download from " + url + " is too large");
    if (end.kind == http::HttpStreamEnd::FailedBeforeHead || end.kind == http::HttpStreamEnd::FailedInBody) {
        return unexpected("request to " + url + " failed: " + end.reason);
    }
    if (status != 200) return unexpected("request to " + url + " answered status " + std::to_string(status));
    return body;
}

Result<std::optional<Release>> Updater::check() {
    // A copy the system installed is updated by the package manager: nothing to install here.
    if (settings_.system_managed) return std::optional<Release>();
    auto current = parse_version(settings_.current_version);
    if (!current) return unexpected("the running " + current.error());
    std::string last_error = "no update endpoint is configured";
    for (const auto& endpoint : settings_.endpoints) {
        auto body = http_get(endpoint, settings_.allow_insecure_transport, kMaxManifestBytes);
        if (!body) {
            last_error = body.error();
            continue;
        }
        auto release = parse_manifest(*body, current_platform());
        if (!release) return unexpected(release.error());
        auto v = parse_version(release->version);
        if (compare(*v, *current) <= 0) return std::optional<Release>();
        // A release whose signature cannot even be read could never be installed: the check
        // fails rather than offer it.
        if (auto sig = parse_signature(release->signature); !sig) {
            return unexpected("the manifest's signature is unusable: " + sig.error());
        }
        return std::optional<Release>(std::move(*release));
    }
    return unexpected(last_error);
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
    if (auto ok = verify(*key, *sig, *data, release.version); !ok) return ok;
    auto exe = settings_.exe.empty() ? current_exe() : settings_.exe;
    if (exe.empty()) return unexpected(std::string("cannot find the executable of this process"));
    return replace_executable(exe, *data);
}

nlohmann::json Updater::describe(const Release& release) const {
    nlohmann::json j{{"version", release.version}, {"currentVersion", settings_.current_version}};
    if (release.date) j["date"] = *release.date;
    if (release.notes) j["body"] = *release.notes;
    return j;
}

namespace {

class UpdaterPlugin final : public Plugin {
public:
    explicit UpdaterPlugin(Settings s) : settings_(std::move(s)) {}
    std::string_view name() const override { return "updater"; }

    Result<void> init(PluginContext& ctx) override {
        // The path is taken now: once replaced, /proc/self/exe names the old, deleted file.
        if (settings_.exe.empty()) settings_.exe = current_exe();
        // A download that a killed process was installing: the temporary file beside the executable.
        if (!settings_.exe.empty()) file_io::remove_stale_temps(settings_.exe);
        if (!settings_.exe.empty() && system_owned_exe(settings_.exe)) {
            settings_.system_managed = true;
            logging::logger("shell::updater")
                ->info("{} belongs to the system: its updates come from the package manager", settings_.exe.string());
        }
        updater_ = std::make_unique<Updater>(settings_);
        auto post = ctx.post_to_main;
        AppHandle* app = &ctx.app;
        auto log = [] { return logging::logger("shell::updater"); };

        ctx.services.add("updater.check", [this, post, log](const nlohmann::json&, ServiceDone done) {
            std::thread([this, post, log, done = std::move(done)] {
                auto found = updater_->check();
                Result<nlohmann::json> reply = nlohmann::json(nullptr);
                if (!found) {
                    log()->warn("update check failed: {}", found.error());
                    reply = unexpected(found.error());
                } else if (*found) {
                    std::lock_guard lock(mutex_);
                    pending_ = **found;
                    reply = updater_->describe(**found);
                }
                post([done, reply] { done(reply); });
            }).detach();
        });

        ctx.services.add("updater.downloadAndInstall", [this, post, app, log](const nlohmann::json&, ServiceDone done) {
            std::optional<Release> release;
            {
                std::lock_guard lock(mutex_);
                release = pending_;
            }
            if (!release) return done(unexpected(std::string("no update was found to install")));
            if (installing_.exchange(true)) return done(unexpected(std::string("an update is already being installed")));
            std::thread([this, post, app, log, release = *release, done = std::move(done)] {
                auto ok = updater_->download_and_install(release, [post, app](const ProgressEvent& e) {
                    post([app, payload = to_json(e)] { (void)app->emit("updater-progress", payload); });
                });
                installing_ = false;
                Result<nlohmann::json> reply = nlohmann::json(nullptr);
                if (!ok) {
                    log()->error("update to {} failed: {}", release.version, ok.error());
                    reply = unexpected(ok.error());
                } else {
                    log()->info("installed version {}", release.version);
                }
                post([done, reply] { done(reply); });
            }).detach();
        });

        ctx.services.add("process.restart", [this, log](const nlohmann::json&, ServiceDone done) {
            auto args = own_args();
            if (args.empty()) return done(unexpected(std::string("cannot read the arguments of this process")));
            log()->info("restarting");
            done(unexpected("cannot restart: " + restart_process(settings_.exe, args)));
        });
        return {};
    }

private:
    Settings settings_;
    std::unique_ptr<Updater> updater_;
    std::mutex mutex_;
    std::optional<Release> pending_;
    std::atomic<bool> installing_{false};
};

}  // namespace

std::unique_ptr<Plugin> plugin(Settings settings) { return std::make_unique<UpdaterPlugin>(std::move(settings)); }

}  // namespace shell::updater
