/*
 * Turns outside text into paths: any NUL is refused first, and a single file name is also refused
 * when empty, "." or "..", holding '/', or over 255 bytes.
 */
#include "shell/core/base/path_text.hpp"

#include "shell/core/base/utf8.hpp"

namespace shell {

Result<std::filesystem::path> path_from_text(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return unexpected(std::string(kNulInPath));
    return utf8::to_path(text);  // UTF-8 on every platform, never the Windows code page
}

Result<std::filesystem::path> file_name_from_text(std::string_view text) {
    auto path = path_from_text(text);
    if (!path) return path;
    // The limit counts UTF-8 bytes, not characters.
    if (text.empty() || text == "." || text == ".." || text.size() > 255 || text.find('/') != std::string_view::npos) {
        return unexpected("not a file name: " + std::string(text));
    }
    return path;
}

}  // namespace shell
