/*
 * Checks update endpoints for a newer release and installs it, serving the page from worker
 * threads. http_get streams one GET into memory, refusing non-https URLs and bodies over a cap.
 * Updater::check turns the first answering endpoint's manifest into an optional newer release.
 * UpdaterPlugin runs the check and the install on detached threads and posts their replies and
 * progress events back through post_to_main. The release found by the last successful check is
 * kept in pending_ under a mutex, and an install needs one.
 */
#include "shell/core/services/updater.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include "shell/core/platform/file_io.hpp"
#include "shell/core/base/http_client.hpp"
#include "shell/core/base/logging.hpp"
#include "shell/core/bridge/plugin.hpp"
#include "shell/core/platform/process.hpp"

namespace shell::updater {
namespace {

// 1 MiB.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

}  // namespace

// contentLength is null when the server declared no length; Finished carries only the event name.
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

// The scheme is checked before any client is made; plain http passes only with allow_http, which
// also lifts the client's https-only setting.
Result<std::string> http_get(const std::string& url, bool allow_http, std::size_t max_bytes, const Fetch& hooks) {
    if (!url.starts_with("https://") && !(allow_http && url.starts_with("http://"))) {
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
        // on_start fires at most once, at the first chunk and only for status 200; an empty body
        // never triggers it.
        if (!started) {
            started = true;
            if (status == 200 && hooks.on_start) hooks.on_start(length);
        }
        // Checked before appending, so the body never exceeds max_bytes. With a 1,048,576 cap,
        // 1,048,000 bytes held and a 1,000-byte chunk, the transfer stops.
        if (body.size() + chunk.size() > max_bytes) {
            too_large = true;
            return http::Flow::Stop;
        }
        body.append(chunk);
        if (hooks.on_chunk) hooks.on_chunk(chunk.size());
        return http::Flow::Go;
    };
    const auto end = client->get(url, handler);
    // Tested before the end kind, so a stop caused by the cap is reported as too large whatever
    // end it produces.
    if (too_large) return unexpected("the download from " + url + " is too large");
    if (end.kind == http::HttpStreamEnd::FailedBeforeHead || end.kind == http::HttpStreamEnd::FailedInBody) {
        return unexpected("request to " + url + " failed: " + end.reason);
    }
    if (status != 200) return unexpected("request to " + url + " answered status " + std::to_string(status));
    return body;
}

// Endpoints are tried in order, and only a transport or status failure moves on to the next. A
// manifest that fails to parse ends the whole check. With no endpoints the loop is skipped and the
// initial message is returned.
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
        // parse_manifest already validated this version, so the dereference cannot fail.
        auto v = parse_version(release->version);
        // An equal or older release counts as no update: running 1.2.0 against a manifest of 1.2.0
        // gives nullopt.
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

// The release notes are sent as "body"; date and body appear only when the manifest gave them.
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

    // Updater copies the settings when constructed, so exe and system_managed must be settled
    // before it is created.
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

        // The network check runs off the main thread, and done runs on the main thread through
        // post. A found release is stored for "updater.downloadAndInstall"; an empty result
        // replies null.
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
            // exchange returns the earlier value, so a second request while one runs is refused
            // without starting a thread.
            if (installing_.exchange(true)) return done(unexpected(std::string("an update is already being installed")));
            // The release is copied into the thread, so a later check that changes pending_ does
            // not alter this install.
            std::thread([this, post, app, log, release = *release, done = std::move(done)] {
                // Each event is raised on the worker thread and emitted on the main thread; the
                // emit result is ignored.
                auto ok = updater_->download_and_install(release, [post, app](const ProgressEvent& e) {
                    post([app, payload = to_json(e)] { (void)app->emit("updater-progress", payload); });
                });
                // Cleared before the reply is posted, so another install may start once this one
                // has ended.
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
            // The reply is always an error: it is sent only if restart_process comes back, and its
            // text is taken as the reason.
            done(unexpected("cannot restart: " + restart_process(settings_.exe, args)));
        });
        return {};
    }

private:
    Settings settings_;
    std::unique_ptr<Updater> updater_;
    // Guards pending_, which worker threads and the main thread share.
    std::mutex mutex_;
    std::optional<Release> pending_;
    std::atomic<bool> installing_{false};
};

}  // namespace

std::unique_ptr<Plugin> plugin(Settings settings) { return std::make_unique<UpdaterPlugin>(std::move(settings)); }

}  // namespace shell::updater
