#pragma once
// Text from outside (a page's arguments, a URL, a store name) becomes a path only through
// these functions. The system reads a path up to its first NUL character, so a name holding
// one would silently act on another file ("<library>\0" is the library's parent's entry,
// "notes.txt\0.json" is "notes.txt"); such text is refused whole.
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/core/base/result.hpp"

namespace shell {

// The error text for a path that holds a NUL character.
inline constexpr std::string_view kNulInPath = "path contains a NUL character";

// The path named by `text`, or kNulInPath.
Result<std::filesystem::path> path_from_text(std::string_view text);

// A single file name inside a folder: not empty, not "." or "..", no "/", at most 255 bytes,
// and no NUL. Errors name what is wrong.
Result<std::filesystem::path> file_name_from_text(std::string_view text);

}  // namespace shell
