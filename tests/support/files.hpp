#pragma once
// Whole-file reading and writing for test fixtures.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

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

}  // namespace tevrasol::testing
