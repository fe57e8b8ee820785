#pragma once
// Whole-file reading and writing for test fixtures.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tevrasol::testing {

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `bytes` as the whole file, creating its folder when needed.
inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every entry under `root` by its relative path: a file's bytes, "/" for a folder, "-> " and
// the target for a link (never followed); to see that nothing changed.
inline std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root,
                                                        const std::filesystem::path& folder = {}) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? root : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().lexically_relative(root).string();
        const auto type = it->symlink_status(ec).type();
        if (type == fs::file_type::symlink) {
            out[name] = "-> " + fs::read_symlink(it->path(), ec).string();
        } else if (type == fs::file_type::directory) {
            out[name] = "/";
            out.merge(tree_snapshot(root, it->path()));
        } else {
            out[name] = read_file(it->path());
        }
    }
    return out;
}

// The names of the entries of a folder, hidden ones included, sorted; empty when it cannot be read.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tevrasol::testing
