/*
 * Builds the replies of the app and asset schemes. A fixed set of headers goes on every reply, and
 * the asset scheme's checks are applied in a fixed order before any file is read.
 */
#include "shell/core/bridge/scheme_reply.hpp"

#include "shell/core/bridge/bridge_script.hpp"

namespace shell {

const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Content Too Large";
        default:
            return "Error";
    }
}

std::vector<std::pair<std::string_view, std::string_view>> reply_headers(std::string_view content_type,
                                                                         std::string_view cache_control,
                                                                         bool known_length) {
    std::vector<std::pair<std::string_view, std::string_view>> headers{
        {"Content-Type", content_type},
        {"Access-Control-Allow-Origin", kAppOrigin},
        {"Cache-Control", cache_control},
    };
    // The bridge script reads Content-Length to size a body's buffer in one go, so the header is
    // exposed only when the backend sets a length.
    if (known_length) headers.emplace_back("Access-Control-Expose-Headers", "Content-Length");
    return headers;
}

SchemeReply not_found_reply() {
    return {404, "text/plain", "not found"};
}

SchemeReply forbidden_reply() {
    return {403, "text/plain", "forbidden"};
}

SchemeReply asset_reply(std::optional<Asset> asset) {
    if (!asset) return not_found_reply();
    // Only an asset marked immutable is cached for a year; every other asset is sent with
    // no-store.
    return {200, std::move(asset->content_type), std::move(asset->bytes),
            asset->immutable ? kImmutable : kNoStore};
}

// The checks run in order: a request that is not trusted gets 403 before its path is read, a
// missing path gets 404, and any refusal by the scope gets 403. A file the scope reports as "not
// found" is therefore still answered 403, with "not found" kept as the reason for the log.
Result<std::filesystem::path, LocalFileRefusal> route_local_file(const FileScope& scope, bool trusted,
                                                                 const std::optional<std::string>& url_path) {
    if (!trusted) return unexpected(LocalFileRefusal{forbidden_reply(), std::nullopt});
    if (!url_path) return unexpected(LocalFileRefusal{not_found_reply(), std::nullopt});
    auto file = scope.resolve(*url_path);
    if (!file) return unexpected(LocalFileRefusal{forbidden_reply(), file.error()});
    return std::move(*file);
}

}  // namespace shell
