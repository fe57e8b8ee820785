#pragma once
// The web assets built into the executable and the app protocol's view of them.
//
// Each entry of an `AssetTable` is a request path ("/index.html") with the file's bytes as one
// brotli stream; the executable links the streams in with the assembler, so the table only
// points at them. `EmbeddedAssets` answers requests: it resolves a request path (exact match,
// then path + ".html", path + "/index.html" and finally "/index.html") and decompresses the
// stream anew on every request.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/base/result.hpp"

namespace shell {

struct EmbeddedAsset {
    std::string_view path;               // request path, begins with "/"
    const unsigned char* data = nullptr; // brotli stream
    std::size_t size = 0;                // bytes of the stream
    std::size_t original_size = 0;       // bytes once decompressed
};

struct AssetTable {
    std::span<const EmbeddedAsset> entries;
    // "'sha256-<base64>'" of every script asset.
    std::span<const std::string_view> script_hashes;
};

// One embedded file, decompressed.
struct Asset {
    std::string bytes;
    std::string content_type;
    // The file's name carries a hash of its content, so the file never changes under it.
    bool immutable = false;
};

// Request path of an app-protocol URI path: the query (and fragment) dropped, one trailing "/"
// dropped, percent-decoded; an empty path becomes "/index.html". A malformed escape is kept
// as it is.
std::string asset_request_path(std::string_view uri_path);

// Whether a file name carries a content hash, as a bundler names its output
// ("index-CezIOP9B.js", "core.ruffle.c80159b526e567babaf5.js", "826bb0938097485a2c9d.wasm"):
// the last "-" or "." separated part before the extension is at least 8 letters and digits,
// with a digit or with both cases (a plain word is not a hash).
bool asset_is_immutable(std::string_view path);

// Content type of a file by its name.
std::string_view asset_content_type(std::string_view path);

// The content-security source expression of a script: "'sha256-" + base64 of its SHA-256
// digest + "'".
std::string csp_script_hash(std::string_view script);

// Decompresses one brotli stream whose decompressed size is known.
Result<std::string> brotli_decompress(std::span<const unsigned char> stream,
                                                    std::size_t original_size);

// The shell's asset source: look up one request path, list the paths, list the script hashes.
class AssetSource {
public:
    virtual ~AssetSource() = default;
    // The asset for a request path (already percent-decoded, beginning with "/"), with the
    // source's own fallbacks applied; nothing when there is no answer at all.
    virtual std::optional<Asset> get(std::string_view path) const = 0;
    virtual std::vector<std::string> paths() const = 0;
    virtual std::vector<std::string> script_hashes() const = 0;
};

class EmbeddedAssets final : public AssetSource {
public:
    explicit EmbeddedAssets(AssetTable table);

    // A stream that fails to decompress is logged and answers nothing.
    std::optional<Asset> get(std::string_view path) const override;
    std::vector<std::string> paths() const override;
    std::vector<std::string> script_hashes() const override;

    // Like get, with a corrupt stream as an error.
    Result<std::optional<Asset>> load(std::string_view path) const;
    // The table entry that answers `path` after the fallbacks, or nullptr.
    const EmbeddedAsset* resolve(std::string_view path) const;
    const EmbeddedAsset* find(std::string_view exact_path) const;

private:
    AssetTable table_;
    std::map<std::string_view, const EmbeddedAsset*, std::less<>> by_path_;
};

}  // namespace shell
