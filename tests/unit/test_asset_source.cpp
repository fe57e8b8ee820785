// The asset source: request paths, content types, cache lifetimes, script hashes and the
// table of embedded brotli streams.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <array>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/bridge/asset_source.hpp"

namespace {

TEST(AssetRequestPath, Normalises) {
    struct Case {
        std::string_view in, out;
    };
    // Expected normalisations. An empty path or a bare root becomes /index.html. One trailing
    // slash is dropped, but of two only the last goes. Query and fragment are cut off. Valid
    // percent escapes decode, including %2F into a real slash and multi-byte UTF-8 sequences. A
    // malformed or truncated escape is kept exactly as written.
    for (const auto& c : std::initializer_list<Case>{
             {"", "/index.html"},
             {"/", "/index.html"},
             {"/index.html", "/index.html"},
             {"/library", "/library"},
             {"/library/", "/library"},
             {"/library//", "/library/"},
             {"/assets/a.js?v=1", "/assets/a.js"},
             {"/?x=1", "/index.html"},
             {"/a%20b.png", "/a b.png"},
             {"/%E2%9C%93", "/\xE2\x9C\x93"},
             {"/a%2Fb", "/a/b"},
             {"/bad%zz", "/bad%zz"},
             {"/end%4", "/end%4"},
             {"/end%", "/end%"},
             {"/x#frag", "/x"},
         }) {
        EXPECT_EQ(shell::asset_request_path(c.in), c.out) << c.in;
    }
}

TEST(AssetScriptHash, IsACspSourceExpression) {
    // The result is a CSP source expression: quote, sha256-, base64 digest, quote. The empty-input
    // case pins the exact text, quotes and padding included.
    EXPECT_EQ(shell::csp_script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    // Any input gives 53 characters: 8 for 'sha256-, 44 base64 characters for the 32 digest bytes,
    // 1 closing quote.
    EXPECT_EQ(shell::csp_script_hash("console.log(1)").size(), 53u);
}

TEST(AssetContentType, ByExtension) {
    EXPECT_EQ(shell::asset_content_type("/index.html"), "text/html");
    EXPECT_EQ(shell::asset_content_type("/assets/index-x.js"), "text/javascript");
    EXPECT_EQ(shell::asset_content_type("/assets/index-x.css"), "text/css");
    EXPECT_EQ(shell::asset_content_type("/tevrasol.svg"), "image/svg+xml");
    EXPECT_EQ(shell::asset_content_type("/images/maintenance.png"), "image/png");
    EXPECT_EQ(shell::asset_content_type("/ruffle/826bb0938097485a2c9d.wasm"), "application/wasm");
    EXPECT_EQ(shell::asset_content_type("/assets/f.woff2"), "font/woff2");
    // Only the last extension decides, so ruffle.js.map is JSON rather than JavaScript.
    EXPECT_EQ(shell::asset_content_type("/ruffle/ruffle.js.map"), "application/json");
    // A name with no known extension falls back to application/octet-stream.
    EXPECT_EQ(shell::asset_content_type("/LICENSE"), "application/octet-stream");
}

TEST(AssetImmutable, WhenTheNameCarriesAContentHash) {
    const std::pair<const char*, bool> cases[] = {
        {"/assets/index-CezIOP9B.js", true},
        {"/assets/instrument-sans-latin-wght-normal-BbzFLZTg.woff2", true},
        {"/ruffle/core.ruffle.c80159b526e567babaf5.js", true},
        {"/ruffle/826bb0938097485a2c9d.wasm", true},
        {"/index.html", false},
        {"/ruffle/ruffle.js", false},
        {"/tevrasol.svg", false},
        {"/images/maintenance.png", false},
        {"/assets/index-abcdefgh.js", false},   // one case, no digit: a word, not a hash
        {"/assets/index-C1.js", false},         // too short
        {"/assets/a-CezIOP9B", false},          // no extension
        {"/ruffle/ruffle.js.map", false},
        {"/assets/index-Cez%20OP9B.js", false},
    };
    // Per these cases, a name counts as immutable when it carries a hash-like tag before its
    // extension. Mixed-case tags with a digit and lowercase tags with digits both qualify. A word
    // in one letter case with no digit does not, nor a short tag, a name without an extension, or
    // a tag containing a percent sign.
    for (const auto& [path, immutable] : cases) EXPECT_EQ(shell::asset_is_immutable(path), immutable) << path;
}

// A small table of real brotli streams.
struct FakeTable {
    // Owns the compressed bytes; entries hold raw pointers into these strings, so they must stay
    // in place while any table built from them is used.
    std::vector<std::string> streams;
    // Each entry is built from request path, stream pointer, compressed length and decoded length,
    // in that order.
    std::vector<shell::EmbeddedAsset> entries;
    // One hash string, which LookupWithFallbacks expects script_hashes to hand back unchanged.
    std::array<std::string_view, 1> hashes{"'sha256-x'"};

    using Files = std::vector<std::pair<std::string_view, std::string>>;
    explicit FakeTable(Files files) {
        // Reserving room for every file up front keeps push_back from reallocating, so the data
        // pointers stored in entries stay valid.
        streams.reserve(files.size());
        for (auto& [path, content] : files) {
            // The buffer is sized to brotli's worst-case output plus some slack.
            std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
            // size goes in as the buffer capacity and comes back as the number of compressed bytes
            // written.
            std::size_t size = out.size();
            // Quality 5, a 22-bit window, generic mode.
            BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, content.size(),
                                  reinterpret_cast<const uint8_t*>(content.data()), &size,
                                  reinterpret_cast<uint8_t*>(out.data()));
            out.resize(size);
            streams.push_back(out);
            // The decoded length is stored so loading can compare it. NoPageAndCorruptStreams
            // shows that a mismatch makes the load fail.
            entries.push_back({path, reinterpret_cast<const unsigned char*>(streams.back().data()), size, content.size()});
        }
    }
    // The entries point into streams, so this FakeTable must outlive any EmbeddedAssets built from
    // table().
    shell::AssetTable table() const { return {entries, hashes}; }
};

const std::string& body(const shell::Asset& a) { return a.bytes; }

TEST(EmbeddedAssets, LookupWithFallbacks) {
    FakeTable fake({{"/index.html", "page"},
                    {"/about.html", "about"},
                    {"/docs/index.html", "docs"},
                    {"/ruffle/core.wasm", std::string(100000, 'w')},
                    {"/Case.js", "case"}});
    shell::EmbeddedAssets assets(fake.table());
    struct Case {
        std::string_view uri, path, body, type;
    };
    // Lookup rules these cases pin down. An exact path wins, and matching is letter-case
    // sensitive. /about finds /about.html, and /docs/ (normalised to /docs) finds
    // /docs/index.html. Anything else falls back to /index.html, including /library and a .js name
    // that differs only in case.
    for (const auto& c : std::initializer_list<Case>{
             {"/", "/index.html", "page", "text/html"},
             {"/index.html", "/index.html", "page", "text/html"},
             {"/library", "/index.html", "page", "text/html"},
             {"/about", "/about.html", "about", "text/html"},
             {"/docs/", "/docs/index.html", "docs", "text/html"},
             {"/Case.js", "/Case.js", "case", "text/javascript"},
             {"/case.js", "/index.html", "page", "text/html"},
             {"/ruffle/core.wasm?x", "/ruffle/core.wasm", "", "application/wasm"},
         }) {
        // resolve and get take the normalised path, so a query such as ?x is removed before
        // lookup.
        auto path = shell::asset_request_path(c.uri);
        const auto* entry = assets.resolve(path);
        ASSERT_NE(entry, nullptr) << c.uri;
        EXPECT_EQ(entry->path, c.path) << c.uri;
        auto r = assets.get(path);
        ASSERT_TRUE(r) << c.uri;
        EXPECT_EQ(r->content_type, c.type) << c.uri;
        if (!c.body.empty()) {
            EXPECT_EQ(body(*r), c.body) << c.uri;
        }
    }
    // The wasm row leaves its body blank, so its 100000-byte body is only checked by size here.
    EXPECT_EQ(assets.get("/ruffle/core.wasm")->bytes.size(), 100000u);
    // paths lists exactly the five table entries.
    EXPECT_EQ(assets.paths().size(), 5u);
    EXPECT_EQ(assets.script_hashes(), std::vector<std::string>{"'sha256-x'"});
}

TEST(EmbeddedAssets, NoPageAndCorruptStreams) {
    // This table has no /index.html, so a miss has no page to fall back to.
    FakeTable fake(FakeTable::Files{{"/a.js", "a"}});
    shell::EmbeddedAssets assets(fake.table());
    EXPECT_FALSE(assets.get("/nothing"));
    // load separates outcomes: success holding an empty value means not found, while an error
    // result means a stream that would not decode.
    auto missing = assets.load("/nothing");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    // Bytes that are not a valid brotli stream, declared to decode to 10 bytes.
    static const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff, 0x00};
    std::array<shell::EmbeddedAsset, 2> entries{{{"/index.html", junk, sizeof junk, 10},
                                                 {"/short.html", fake.entries[0].data, fake.entries[0].size, 5}}};
    shell::EmbeddedAssets corrupt({entries, {}});
    auto r = corrupt.load("/index.html");
    ASSERT_FALSE(r);
    // The error text is the path, a colon and the cause.
    EXPECT_EQ(r.error(), "/index.html: corrupt brotli stream");
    EXPECT_FALSE(corrupt.load("/short.html"));
    // The protocol's view: a corrupt stream answers nothing (and is logged).
    EXPECT_FALSE(corrupt.get("/index.html"));
}

}  // namespace
