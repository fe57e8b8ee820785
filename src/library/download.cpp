#include "src/library/download.hpp"

#include <array>
#include <system_error>
#include <utility>

#include "shell/core/platform/file_io.hpp"
#include "shell/core/base/http_client.hpp"
#include "shell/core/base/logging.hpp"
#include "shell/core/base/utf8.hpp"
#include "src/library/fs_util.hpp"
#include "src/library/ids.hpp"
#include "src/library/staging.hpp"
#include "src/library/url.hpp"

namespace tevrasol::library {
namespace fs = std::filesystem;
namespace jr = shell::json_read;
using json = nlohmann::json;
using shell::http::Flow;
using shell::http::HttpClient;
using shell::http::HttpHead;
using shell::http::HttpStreamEnd;
using shell::http::HttpStreamHandler;

namespace {

constexpr std::string_view kUserAgent = "Tevrasol/0.2.0";

// A file of the staging folder, written from start to end and flushed.
shell::file_io::Res<void> write_whole_file(const fs::path& path, std::string_view bytes) {
    auto file = shell::file_io::Output::create(path, 0644);
    if (!file) return shell::unexpected(std::move(file.error()));
    if (auto written = file->write(bytes); !written) return written;
    return file->finish();
}

// A download answers the system's text of a file error ("No space left on device"): the
// staging folder it concerns is the download's own.
std::string answer(const shell::file_io::Error& error) {
    return error.code.message();
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Steps of one registered download. Every member function answers an error text on failure.
class Download {
public:
    Download(shell::AppHandle& app, const fs::path& dir, const DownloadRequest& request, std::string id,
             CancelFlag flag)
        : app_(app),
          dir_(dir),
          request_(request),
          id_(std::move(id)),
          flag_(std::move(flag)),
          staging_path_(dir / hidden_name(id_, HiddenKind::Part)) {}

    // Deletes the staging folder of a failed download.
    void abandon() { staging_.reset(); }

    shell::Result<LibraryEntry, std::string> run() {
        std::error_code ec;
        if (fs::create_directories(dir_, ec); ec) return shell::unexpected(ec.message());
        {
            // The library's lock is held while its names change, not during the transfer:
            // the staging folder, held by this download, keeps a move away meanwhile.
            auto lock = LibraryLock::take(dir_, kLibraryLockWait, [this] { return !cancelled(); });
            if (!lock) return shell::unexpected(std::string(cancelled() ? "cancelled" : "busy"));
            // What an abandoned download of this id left behind is taken over; a folder of the
            // user's by that name is not.
            auto claimed = StagingDir::claim(staging_path_);
            if (!claimed) {
                if (claimed.error() == std::errc::device_or_resource_busy)
                    return shell::unexpected(std::string("busy"));
                if (claimed.error() == std::errc::file_exists)
                    return shell::unexpected(
                        shell::utf8::path_bytes(staging_path_) +
                        " is not a download folder of this program; it was left as it is");
                return shell::unexpected(claimed.error().message());
            }
            staging_.emplace(std::move(*claimed));
        }

        auto client = shell::http::http_client({.user_agent = std::string(kUserAgent)});
        if (!client) return shell::unexpected(std::move(client.error()));
        if (auto fetched = fetch_game_file(*client); !fetched) return shell::unexpected(std::move(fetched.error()));

        const auto cover = fetch_cover(*client);
        if (cancelled()) return shell::unexpected(std::string("cancelled"));

        GameMeta meta;
        meta.id = id_;
        meta.source = "catalog";
        meta.title = request_.title;
        meta.slug = request_.slug;
        meta.description = request_.description;
        meta.category = request_.category;
        meta.players = request_.players == 0 ? 1 : request_.players;
        meta.cover = cover;
        meta.thumbnail_url = request_.thumbnail_url;
        meta.file_url = request_.file_url;
        meta.favorite = false;
        meta.size = size_;
        meta.added_at = unix_seconds_now();
        if (auto written = write_meta(staging_path_, meta); !written)
            return shell::unexpected(std::move(written.error()));

        const fs::path final_dir = dir_ / id_;
        if (auto placed = put_in_place(final_dir); !placed) return shell::unexpected(std::move(placed.error()));

        auto entry = load_game(app_, final_dir);
        if (!entry) return shell::unexpected(std::string("invalid-swf"));
        return std::move(*entry);
    }

private:
    bool cancelled() const { return flag_->load(); }

    void send_progress(std::uint64_t received, std::optional<std::uint64_t> total) {
        (void)app_.emit(kProgressEvent, progress_payload(id_, received, total));
    }

    shell::Result<void, std::string> fetch_game_file(HttpClient& client) {
        auto url = check_url(request_.file_url);
        if (!url) return shell::unexpected(std::string("invalid-url"));

        std::optional<shell::file_io::Output> file;
        std::optional<std::string> failure;
        std::optional<std::uint64_t> total;
        std::uint64_t received = 0;
        bool signature_seen = false;
        std::string signature;
        auto last_progress = std::chrono::steady_clock::now();
        const auto stop = [&](std::string text) {
            failure = std::move(text);
            return Flow::Stop;
        };

        HttpStreamHandler handler;
        handler.on_head = [&](const HttpHead& head) {
            if (!is_2xx(head.status)) return stop("network");
            total = head.content_length;
            if (total && *total > kMaxGameFileBytes) return stop("too-large");
            auto created = shell::file_io::Output::create(staging_path_ / "game.swf", 0644);
            if (!created) return stop(answer(created.error()));
            file.emplace(std::move(*created));
            last_progress = std::chrono::steady_clock::now();
            return Flow::Go;
        };
        handler.on_chunk = [&](std::string_view chunk) {
            if (cancelled()) return stop("cancelled");
            if (!chunk.empty()) {
                // The signature is the body's first 3 bytes, however the reads split them.
                if (!signature_seen) {
                    signature.append(chunk.substr(0, 3 - signature.size()));
                    if (!has_swf_signature_prefix(signature)) return stop("invalid-swf");
                    signature_seen = signature.size() == 3;
                }
                received += chunk.size();
                if (received > kMaxGameFileBytes) return stop("too-large");
                if (auto written = file->write(chunk); !written) return stop(answer(written.error()));
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - last_progress >= kProgressInterval) {
                last_progress = now;
                send_progress(received, total);
            }
            return Flow::Go;
        };
        // A cancel request also ends a transfer that waits on a silent server.
        handler.keep_waiting = [&] { return !cancelled(); };

        const HttpStreamEnd end = client.get(url->href(), handler);
        switch (end.kind) {
        case HttpStreamEnd::Stopped:
            return shell::unexpected(failure.value_or("cancelled"));
        case HttpStreamEnd::FailedBeforeHead:
        case HttpStreamEnd::FailedInBody:
            return shell::unexpected(std::string("network"));
        case HttpStreamEnd::Complete:
            break;
        }
        if (!signature_seen) return shell::unexpected(std::string("invalid-swf"));
        send_progress(received, received);
        if (auto closed = file->finish(); !closed) return shell::unexpected(answer(closed.error()));
        size_ = received;
        return {};
    }

    // The cover file's name when one was stored. Failures leave the game without a cover.
    std::optional<std::string> fetch_cover(HttpClient& client) {
        if (!request_.thumbnail_url) return std::nullopt;
        auto url = check_url(*request_.thumbnail_url);
        if (!url) return std::nullopt;

        std::string body;
        std::string_view extension;
        HttpStreamHandler handler;
        handler.on_head = [&](const HttpHead& head) {
            if (!is_2xx(head.status)) return Flow::Stop;
            if (head.content_length && *head.content_length > kMaxCoverBytes) return Flow::Stop;
            extension = cover_extension(head.header("Content-Type"));
            return Flow::Go;
        };
        handler.on_chunk = [&](std::string_view chunk) {
            if (body.size() + chunk.size() > kMaxCoverBytes) return Flow::Stop;
            body.append(chunk);
            return Flow::Go;
        };
        handler.keep_waiting = [&] { return !cancelled(); };
        if (client.get(url->href(), handler).kind != HttpStreamEnd::Complete) return std::nullopt;

        std::string name = "cover." + std::string(extension);
        if (!write_whole_file(staging_path_ / name, body)) return std::nullopt;
        return name;
    }

    // Waits longer than a command for the library's lock: its holders change names only, and
    // the file has been fetched already.
    shell::Result<void, std::string> put_in_place(const fs::path& final_dir) {
        auto lock = LibraryLock::take(dir_, kLibraryLockWait * 12, [this] { return !cancelled(); });
        if (!lock) return shell::unexpected(std::string(cancelled() ? "cancelled" : "busy"));
        return replace_dir(staging_path_, final_dir, dir_ / hidden_name(id_, HiddenKind::Old),
                           [this](const fs::path&, const fs::path& to) -> shell::Result<void, std::string> {
                               auto moved = staging_->commit(to);
                               if (!moved) return shell::unexpected(moved.error().message());
                               return {};
                           });
    }

    shell::AppHandle& app_;
    const fs::path& dir_;
    const DownloadRequest& request_;
    const std::string id_;
    const CancelFlag flag_;
    const fs::path staging_path_;
    std::optional<StagingDir> staging_;
    std::uint64_t size_ = 0;
};

}  // namespace

bool has_swf_signature_prefix(std::string_view start) {
    static constexpr std::string_view kTail = "WS";
    if (start.empty()) return true;
    const char first = start[0];
    if (first != 'F' && first != 'C' && first != 'Z') return false;
    start.remove_prefix(1);
    return start.size() <= kTail.size() && kTail.starts_with(start);
}

bool has_swf_signature(std::string_view chunk) {
    return chunk.size() >= 3 && has_swf_signature_prefix(chunk.substr(0, 3));
}

std::string_view cover_extension(const std::optional<std::string>& content_type) {
    if (!content_type) return "jpg";
    for (const char c : *content_type) {
        const auto u = static_cast<unsigned char>(c);
        if (u != '\t' && (u < 32 || u > 126)) return "jpg";
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kTypes{{
        {"image/png", "png"},
        {"image/gif", "gif"},
        {"image/webp", "webp"},
        {"image/avif", "avif"},
    }};
    for (const auto& [type, extension] : kTypes) {
        if (*content_type == type) return extension;
    }
    return "jpg";
}

shell::Result<void, std::string> replace_dir(const fs::path& staging, const fs::path& final_dir,
                                             const fs::path& aside, const MoveDirFn& move) {
    std::error_code ec;
    const auto status = fs::symlink_status(final_dir, ec);
    const bool had_old = !ec && status.type() != fs::file_type::not_found;
    const fs::path dir = final_dir.parent_path();
    const auto failed = [](const fs::path& path, const std::error_code& code) {
        return shell::unexpected(shell::file_io::Error{code, {}, path}.text());
    };
    if (had_old) {
        // Only a game of this library is replaced; anything else at its name (the user's own
        // folder, or on a case-insensitive file system a folder spelt otherwise) stays.
        if (!is_game_folder(final_dir))
            return shell::unexpected(shell::utf8::path_bytes(final_dir) +
                                     " is not a game folder of this library; it was left as it is");
        // A leftover ".{id}.old" here is older than the game that stands: it goes.
        (void)dispose_dir(aside);
        if (auto marked = mark_dir(final_dir); !marked) return failed(final_dir, marked.error());
        if (auto renamed = rename_no_replace(final_dir, aside); !renamed) {
            unmark_dir(final_dir);
            return failed(final_dir, renamed.error());
        }
    }
    sync_dir(staging);
    // From here until the old folder is gone, a kill leaves ".{id}.old" without "{id}" (put
    // back by the sweep) or beside the complete new "{id}" (deleted by the sweep).
    if (auto moved = move(staging, final_dir); !moved) {
        if (had_old && rename_no_replace(aside, final_dir)) unmark_dir(final_dir);
        return moved;
    }
    sync_dir(dir);
    if (had_old) (void)dispose_dir(aside);
    return {};
}

json progress_payload(std::string_view id, std::uint64_t received, std::optional<std::uint64_t> total) {
    json payload = json::object();
    payload["id"] = id;
    payload["received"] = received;
    payload["total"] = total ? json(*total) : json(nullptr);
    return payload;
}

shell::Result<LibraryEntry, std::string> download_game(shell::AppHandle& app, DownloadState& state,
                                                       const fs::path& dir, const DownloadRequest& request) {
    std::string id = slugify(request.slug);
    if (!is_valid_id(id)) return shell::unexpected(std::string("invalid-id"));
    auto flag = state.start(id);
    if (!flag) return shell::unexpected(std::string("busy"));

    Download download(app, dir, request, id, std::move(*flag));
    shell::Result<LibraryEntry, std::string> result = shell::unexpected(std::string());
    try {
        result = download.run();
    } catch (const std::exception& e) {
        result = shell::unexpected(std::string(e.what()));
    }

    // A failed download's staging folder goes before its id is released, so a new download
    // of the same id never loses its folder to this clean-up.
    if (!result) download.abandon();
    state.finish(id);
    const auto log = shell::logging::logger("tevrasol_lib::library");
    if (result) {
        log->info("downloaded {}", id);
    } else {
        log->warn("download {} failed: {}", id, result.error());
    }
    return result;
}

}  // namespace tevrasol::library
