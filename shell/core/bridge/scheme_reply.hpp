#pragma once
// What the shell's own schemes answer, whatever backend carries the answer: the status line,
// the headers every reply carries, and the routing of the "app" scheme (the embedded pages)
// and the "asset" scheme (local files inside the allowed folders) to their content.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/base/result.hpp"
#include "shell/core/bridge/asset_source.hpp"
#include "shell/core/bridge/file_scope.hpp"

namespace shell {

inline constexpr std::string_view kNoStore = "no-store";
// A file whose name carries its content hash never changes under that name.
inline constexpr std::string_view kImmutable = "max-age=31536000, immutable";

// The reason phrase of a status the schemes answer ("Error" for any other).
const char* reason_phrase(int status);

// The headers of a reply besides its length, in the order they are set. A body of known length
// (`known_length`) also exposes "Content-Length" to the page, which reads such a body into one
// buffer of that size; the backend sets the length itself.
std::vector<std::pair<std::string_view, std::string_view>> reply_headers(std::string_view content_type,
                                                                         std::string_view cache_control,
                                                                         bool known_length);

// A whole reply of the app and asset schemes.
struct SchemeReply {
    int status = 200;
    std::string content_type;
    std::string body;
    std::string_view cache_control = kNoStore;
};

SchemeReply not_found_reply();  // 404, "not found"
SchemeReply forbidden_reply();  // 403, "forbidden"

// ---- app: the embedded pages ----
// The reply to an app-scheme request for the asset `asset` (nothing: not found).
SchemeReply asset_reply(std::optional<Asset> asset);

// ---- asset: local files inside the allowed folders ----
// A refused local-file request: the reply, and the scope's reason (for the log) when the scope
// refused the path.
struct LocalFileRefusal {
    SchemeReply reply;
    std::optional<std::string> reason;
};

// The file a local-file request names, or the refusal: 403 when the request does not come from
// the app page of a known window (`trusted`) or the scope refuses the path, 404 when the URL
// names no local path. `url_path` is the request URL's path, still percent-encoded; nothing
// when the URL does not name "localhost".
Result<std::filesystem::path, LocalFileRefusal> route_local_file(const FileScope& scope, bool trusted,
                                                                 const std::optional<std::string>& url_path);

}  // namespace shell
