// Build step: compresses the web assets with brotli and writes the two files that link them
// into the executable: an assembler file that pulls each compressed stream in with .incbin,
// and a C++ file with the table of request paths, sizes and script hashes.
//
//   asset_pack --out DIR [--quality Q] [--dir PREFIX=FOLDER]... [--file PATH=FILE]...
//
// --dir adds every file below FOLDER as PREFIX + "/" + its relative path; --file adds one
// file under PATH. Compressed streams are kept in DIR/blobs and reused while the file's
// content (by SHA-256) and the quality are unchanged. Outputs are only rewritten when their
// content changes.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/bridge/asset_source.hpp"

namespace fs = std::filesystem;

namespace {

// Filled in stages: path and source by add_file, blob by main after sorting, and digest, hashes
// and sizes by pack.
struct Input {
    std::string path;  // request path
    fs::path source;
    std::string digest_hex;
    // Empty for anything that is not a .js or .mjs file.
    std::string script_hash;  // "'sha256-...'" for scripts
    std::size_t original_size = 0;
    std::size_t compressed_size = 0;
    // Absolute path DIR/blobs/<index>.br, where the index is the position after sorting by request
    // path.
    fs::path blob;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return std::move(ss).str();
}

// An unchanged file is left untouched, so its modification time stays the same for tools that
// compare it. A changed one is written to a sibling ".tmp" and renamed over the target, so a
// failed write never leaves a truncated file under the final name.
void write_if_changed(const fs::path& p, const std::string& content) {
    std::error_code ec;
    if (fs::exists(p, ec)) {
        if (read_file(p) == content) return;
    }
    fs::path tmp = p;
    tmp += ".tmp";
    {
        // The inner scope closes and flushes the stream before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, p);
}

bool ends_with(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_script(const std::string& path) { return ends_with(path, ".js") || ends_with(path, ".mjs"); }

// These extensions get brotli's text mode; all other files get generic mode.
bool is_text(const std::string& path) {
    for (std::string_view s : {".html", ".js", ".mjs", ".css", ".svg", ".map", ".json", ".txt"}) {
        if (ends_with(path, s)) return true;
    }
    return false;
}

std::string cxx_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f || c == '?') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Only quotes and backslashes are escaped in the .incbin file name.
std::string asm_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The hex digest becomes part of pack's reuse key. The CSP hash of a script is taken from its
// uncompressed bytes.
void digest(Input& in, const std::string& bytes) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    in.digest_hex = hex;
    if (is_script(in.path)) in.script_hash = shell::csp_script_hash(bytes);
}

// The blob is reused when it and its key file both exist and the key reads "<hex digest>
// q<quality>\n". Otherwise the file is compressed with brotli's largest window into a buffer of
// the worst-case size plus 16 bytes.
void pack(Input& in, int quality) {
    std::string bytes = read_file(in.source);
    in.original_size = bytes.size();
    digest(in, bytes);
    std::string key = in.digest_hex + " q" + std::to_string(quality) + "\n";
    fs::path key_file = in.blob;
    key_file += ".key";
    std::error_code ec;
    if (fs::exists(in.blob, ec) && fs::exists(key_file, ec) && read_file(key_file) == key) {
        in.compressed_size = fs::file_size(in.blob);
        return;
    }
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t out_size = out.size();
    BrotliEncoderMode mode = is_text(in.path) ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC;
    if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, mode, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &out_size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli failed on " + in.source.string());
    }
    out.resize(out_size);
    // The key is removed before the blob is written and written again only afterwards. An
    // interrupted run therefore leaves no key vouching for a stale or partial blob.
    fs::remove(key_file, ec);
    write_if_changed(in.blob, out);
    write_if_changed(key_file, key);
    in.compressed_size = out_size;
}

// A missing leading slash is added: "app.js" becomes "/app.js", and an empty path becomes "/".
void add_file(std::vector<Input>& inputs, std::string path, fs::path source) {
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    inputs.push_back(Input{std::move(path), std::move(source), {}, {}, 0, 0, {}});
}

// Trailing slashes are stripped so the join has a single slash. Prefix "assets/" with a folder
// file img/a.png gives "/assets/img/a.png", and an empty prefix gives "/img/a.png". Only regular
// files are added.
void add_dir(std::vector<Input>& inputs, std::string prefix, const fs::path& folder) {
    if (!fs::is_directory(folder)) throw std::runtime_error("not a folder: " + folder.string());
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        add_file(inputs, prefix + "/" + fs::relative(e.path(), folder).generic_string(), e.path());
    }
}

// Splits at the first '=', so the source part may itself contain '='. An argument with no '=' is
// an error.
std::pair<std::string, std::string> split_arg(const std::string& arg) {
    auto eq = arg.find('=');
    if (eq == std::string::npos) throw std::runtime_error("expected PATH=SOURCE, got " + arg);
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

}  // namespace

// Any exception from parsing, packing or writing is printed and turns into exit status 1.
int main(int argc, char** argv) try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    fs::path out_dir;
    int quality = 11;
    std::vector<Input> inputs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the following argument as the option's value and moves i past it. Throws when
        // the option is the last argument.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--out") {
            out_dir = next();
        } else if (a == "--quality") {
            quality = std::stoi(next());
        } else if (a == "--dir") {
            auto [prefix, folder] = split_arg(next());
            add_dir(inputs, prefix, folder);
        } else if (a == "--file") {
            auto [path, file] = split_arg(next());
            add_file(inputs, path, file);
        } else {
            throw std::runtime_error("unknown argument " + a);
        }
    }
    if (out_dir.empty()) throw std::runtime_error("--out is required");
    if (quality < 0 || quality > 11) throw std::runtime_error("--quality must be 0 to 11");
    // Sorting by request path fixes each file's index, and with it its blob name and symbol, so
    // the same inputs give the same outputs. After sorting, duplicate paths are neighbours, and
    // one adjacent check finds them.
    std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
    for (std::size_t i = 1; i < inputs.size(); ++i) {
        if (inputs[i].path == inputs[i - 1].path) throw std::runtime_error("two files for " + inputs[i].path);
    }

    fs::path blobs = out_dir / "blobs";
    fs::create_directories(blobs);
    // Absolute, so the .incbin in assets.S does not depend on the directory the assembler runs in.
    for (std::size_t i = 0; i < inputs.size(); ++i) inputs[i].blob = fs::absolute(blobs / (std::to_string(i) + ".br"));

    // Largest files first, so the long compressions overlap.
    std::vector<std::size_t> order(inputs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return fs::file_size(inputs[a].source) > fs::file_size(inputs[b].source);
    });
    // Workers claim positions in `order` through the atomic counter, so each input is packed by
    // exactly one thread. When errors occur, files keep being packed and the last message recorded
    // is the one rethrown after the join.
    std::atomic<std::size_t> next{0};
    std::mutex error_mutex;
    std::string error;
    auto worker = [&] {
        for (std::size_t k; (k = next++) < order.size();) {
            try {
                pack(inputs[order[k]], quality);
            } catch (const std::exception& e) {
                std::lock_guard lock(error_mutex);
                error = e.what();
            }
        }
    };
    // hardware_concurrency may report 0, hence the floor of one thread; the count is capped at 16.
    unsigned n = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < n; ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    if (!error.empty()) throw std::runtime_error(error);

    std::ostringstream s;
    // One text for the ELF and the COFF assemblers: a read-only section under COFF's name for
    // it and no ELF-only directives (the build marks the stack non-executable on ELF).
    s << "/* Generated by asset_pack: the compressed web assets. */\n"
      << "    .section .rdata,\"a\"\n";
    // Each blob gets a global, 16-byte-aligned label tevrasol_asset_<i>. Because the blob path
    // stays the same when its content changes, the digest comment is what makes assets.S differ,
    // and so get rewritten, in that case.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        s << "/* sha256 " << inputs[i].digest_hex << " */\n";
        s << "    .balign 16\n    .globl tevrasol_asset_" << i << "\ntevrasol_asset_" << i << ":\n    .incbin "
          << asm_string(inputs[i].blob.string()) << "\n";
    }
    write_if_changed(out_dir / "assets.S", s.str());

    std::ostringstream c;
    std::size_t stored = 0, served = 0;
    c << "// Generated by asset_pack: the table of the compressed web assets.\n"
      << "#include \"config/embedded_assets.hpp\"\n\n";
    // Declares each assembler label as an extern "C" array, so the table can point at the included
    // bytes.
    for (std::size_t i = 0; i < inputs.size(); ++i) c << "extern \"C\" const unsigned char tevrasol_asset_" << i << "[];\n";
    c << "\nnamespace {\nconstexpr shell::EmbeddedAsset entries[] = {\n";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Each entry holds the request path, the data symbol, the compressed size and the original
        // size.
        c << "    {" << cxx_string(inputs[i].path) << ", tevrasol_asset_" << i << ", " << inputs[i].compressed_size << "u, "
          << inputs[i].original_size << "u},\n";
        stored += inputs[i].compressed_size;
        served += inputs[i].original_size;
    }
    // A placeholder keeps the array non-empty, since a zero-length array is not valid C++. The
    // span written below still uses inputs.size(), which is 0, so the placeholder is never
    // visible; script_hashes does the same.
    if (inputs.empty()) c << "    {\"\", nullptr, 0u, 0u},\n";
    c << "};\nconstexpr std::string_view script_hashes[] = {\n";
    std::size_t scripts = 0;
    for (const auto& in : inputs) {
        if (in.script_hash.empty()) continue;
        c << "    " << cxx_string(in.script_hash) << ",\n";
        ++scripts;
    }
    if (scripts == 0) c << "    \"\",\n";
    c << "};\n}  // namespace\n\nnamespace tevrasol::config {\nshell::AssetTable embedded_asset_table() {\n"
      << "    return {std::span(entries, " << inputs.size() << "u), std::span(script_hashes, " << scripts << "u)};\n}\n"
      << "}  // namespace tevrasol::config\n";
    write_if_changed(out_dir / "assets_table.cpp", c.str());
    // Totals of compressed bytes embedded versus uncompressed bytes the table serves.
    std::cout << "asset_pack: " << inputs.size() << " files, " << stored << " bytes stored, " << served
              << " bytes served\n";
    return 0;
} catch (const std::exception& e) {
    std::cerr << "asset_pack: " << e.what() << "\n";
    return 1;
}
