/*
 * Turns app-protocol URI paths into request paths and answers them from the brotli-compressed
 * table linked into the executable. A request first goes through asset_request_path.
 * EmbeddedAssets::resolve then maps it to a table entry, falling back through ".html",
 * "/index.html" and the root index. load decompresses that entry on every call and labels it with
 * a content type and an immutability flag taken from the entry's own path. get wraps load for the
 * AssetSource interface, turning a corrupt stream into a logged miss. Beyond the table and an
 * index built once in the constructor, there is no cached state.
 */
#include "shell/core/bridge/asset_source.hpp"

#include "shell/core/base/hex.hpp"
#include "shell/core/base/logging.hpp"

#include <brotli/decode.h>
#include <sodium.h>

#include <array>
#include <utility>

namespace shell {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string asset_request_path(std::string_view uri_path) {
    // The query and fragment are cut before decoding, so an encoded "%3F" stays part of the path.
    // The trailing "/" is also dropped before decoding, so "/docs/?x=1" becomes "/docs" and "/"
    // becomes empty, which then turns into "/index.html".
    if (auto cut = uri_path.find_first_of("?#"); cut != std::string_view::npos) uri_path = uri_path.substr(0, cut);
    if (!uri_path.empty() && uri_path.back() == '/') uri_path.remove_suffix(1);
    std::string decoded;
    decoded.reserve(uri_path.size());
    for (std::size_t i = 0; i < uri_path.size(); ++i) {
        // An escape needs both hex digits inside the string; a "%" with fewer than two characters
        // after it is copied unchanged.
        if (uri_path[i] == '%' && i + 2 < uri_path.size()) {
            int hi = hex_value(uri_path[i + 1]);
            int lo = hex_value(uri_path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                decoded.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        decoded.push_back(uri_path[i]);
    }
    if (decoded.empty()) return "/index.html";
    return decoded;
}

bool asset_is_immutable(std::string_view path) {
    // When there is no "/", rfind gives npos and npos + 1 wraps to 0, so the whole path is taken
    // as the name.
    std::string_view name = path.substr(path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    name = name.substr(0, dot);
    const auto cut = name.find_last_of("-.");
    // For example, "index-CezIOP9B.js" gives the name "index-CezIOP9B" and the tag "CezIOP9B":
    // eight characters with a digit, so it counts as immutable. "app.js" gives the tag "app",
    // which is shorter than 8, so it does not.
    const std::string_view tag = cut == std::string_view::npos ? name : name.substr(cut + 1);
    if (tag.size() < 8) return false;
    bool digit = false, lower = false, upper = false;
    for (char c : tag) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c >= 'a' && c <= 'z') lower = true;
        else if (c >= 'A' && c <= 'Z') upper = true;
        else if (c != '_') return false;
    }
    return digit || (lower && upper);
}

std::string_view asset_content_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> types{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".wasm", "application/wasm"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain"},
        {".webmanifest", "application/manifest+json"},
    }};
    // Suffixes are compared case-sensitively in table order, so "A.PNG" falls through to
    // octet-stream.
    for (const auto& [suffix, type] : types) {
        if (ends_with(path, suffix)) return type;
    }
    return "application/octet-stream";
}

std::string csp_script_hash(std::string_view script) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(script.data()), script.size());
    // The length includes the terminating NUL that sodium_bin2base64 writes, so b64 can be
    // appended as a C string.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + b64 + "'";
}

Result<std::string> brotli_decompress(std::span<const unsigned char> stream, std::size_t original_size) {
    std::string out(original_size, '\0');
    // Passed in as the buffer's capacity and written back as the number of bytes produced, so a
    // shorter stream shows up in the length check below.
    std::size_t decoded = original_size;
    // A stream longer than announced does not fit the buffer and fails here.
    auto status = BrotliDecoderDecompress(stream.size(), stream.data(), &decoded,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS) return unexpected(std::string("corrupt brotli stream"));
    if (decoded != original_size) return unexpected(std::string("brotli stream has an unexpected length"));
    return out;
}

EmbeddedAssets::EmbeddedAssets(AssetTable table) : table_(table) {
    // The keys are views of the entries' own paths, so the table's storage must outlive this
    // object. When two entries share a path, emplace keeps the first.
    for (const auto& entry : table_.entries) by_path_.emplace(entry.path, &entry);
}

const EmbeddedAsset* EmbeddedAssets::find(std::string_view exact_path) const {
    auto it = by_path_.find(exact_path);
    return it == by_path_.end() ? nullptr : it->second;
}

// For example, "/settings" tries "/settings", then "/settings.html", then "/settings/index.html".
// Any unknown path ends at the root index, so nullptr comes back only when the table has no
// "/index.html".
const EmbeddedAsset* EmbeddedAssets::resolve(std::string_view path) const {
    if (const auto* hit = find(path)) return hit;
    std::string candidate(path);
    candidate += ".html";
    if (const auto* hit = find(candidate)) return hit;
    candidate.assign(path);
    candidate += "/index.html";
    if (const auto* hit = find(candidate)) return hit;
    return find("/index.html");
}

Result<std::optional<Asset>> EmbeddedAssets::load(std::string_view path) const {
    const auto* entry = resolve(path);
    if (entry == nullptr) return std::optional<Asset>{};
    // The type and immutability come from the resolved entry, so a fallback to the root index is
    // served as text/html, not by the requested name.
    auto bytes = brotli_decompress({entry->data, entry->size}, entry->original_size);
    if (!bytes) return unexpected(std::string(entry->path) + ": " + bytes.error());
    return std::optional<Asset>{
        Asset{std::move(*bytes), std::string(asset_content_type(entry->path)), asset_is_immutable(entry->path)}};
}

std::optional<Asset> EmbeddedAssets::get(std::string_view path) const {
    auto asset = load(path);
    // The caller cannot tell a corrupt stream from a missing asset; only the log shows the
    // difference.
    if (!asset) {
        logging::logger("shell")->error("embedded asset {}", asset.error());
        return std::nullopt;
    }
    return std::move(*asset);
}

std::vector<std::string> EmbeddedAssets::paths() const {
    std::vector<std::string> out;
    out.reserve(table_.entries.size());
    for (const auto& entry : table_.entries) out.emplace_back(entry.path);
    return out;
}

std::vector<std::string> EmbeddedAssets::script_hashes() const {
    return {table_.script_hashes.begin(), table_.script_hashes.end()};
}

}  // namespace shell
