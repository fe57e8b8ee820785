#pragma once
// Catalogue downloads: the request the page sends, and the procedure that turns it into a
// game folder of the library.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/bridge/app_handle.hpp"
#include "shell/core/base/json_read.hpp"
#include "shell/core/base/result.hpp"
#include "src/library/download_state.hpp"
#include "src/library/game_meta.hpp"

namespace tevrasol::library {

// The catalogue game handed to library_download.
struct DownloadRequest {
    std::string slug;
    std::string title;
    std::optional<std::string> description;
    std::optional<Category> category;
    std::uint8_t players = 0;
    std::string file_url;
    std::optional<std::string> thumbnail_url;
};

// Reads the object form (unknown keys skipped) or the array form of seven values.
shell::json_read::R<DownloadRequest> read_download_request(const nlohmann::json& value);

inline constexpr std::uint64_t kMaxGameFileBytes = 536'870'912;
// A cover is read into memory whole; anything larger is skipped like any failed cover.
inline constexpr std::uint64_t kMaxCoverBytes = 16 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kProgressInterval{120};
inline constexpr std::string_view kProgressEvent = "library-progress";

// The three bytes an SWF file starts with: "FWS", "CWS" or "ZWS".
bool has_swf_signature(std::string_view chunk);
// Whether `start` (at most 3 bytes) can still begin an SWF signature; true when empty.
bool has_swf_signature_prefix(std::string_view start);

// The cover file's extension for a Content-Type value: "png", "gif", "webp", "avif" for
// exactly those image types, "jpg" for anything else or no header.
std::string_view cover_extension(const std::optional<std::string>& content_type);

// The "library-progress" payload.
nlohmann::json progress_payload(std::string_view id, std::uint64_t received, std::optional<std::uint64_t> total);

// Makes `staging` the folder `final_dir` with `move`. Only a game folder of this library
// (is_game_folder) is replaced; anything else at `final_dir` stays and the error names it. The
// old game is marked and renamed to `aside`, put back when the move fails, and deleted only
// once the new folder is in place: replacing a game never loses the old one to a failed move.
using MoveDirFn = std::function<shell::Result<void, std::string>(const std::filesystem::path& from,
                                                                 const std::filesystem::path& to)>;
shell::Result<void, std::string> replace_dir(const std::filesystem::path& staging,
                                             const std::filesystem::path& final_dir,
                                             const std::filesystem::path& aside, const MoveDirFn& move);

// Fetches the game into "<dir>/<id>" through the staging folder "<dir>/.<id>.part", sending
// progress events, and answers the new game's entry or an error text ("invalid-id", "busy",
// "invalid-url", "network", "too-large", "invalid-swf", "cancelled" or a file-system text).
// The library's lock (LibraryLock) is held while the staging folder is claimed and while the
// game is put in place, not during the transfer; "busy" when another change keeps it.
// A folder of the user's at the staging name or at the game's name is left as it is.
shell::Result<LibraryEntry, std::string> download_game(shell::AppHandle& app, DownloadState& state,
                                                       const std::filesystem::path& dir,
                                                       const DownloadRequest& request);

}  // namespace tevrasol::library
