#pragma once
// Moving every game of the library into another folder.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/base/result.hpp"
#include "src/library/download_state.hpp"

namespace tevrasol::library {

// The components of a path as the target rule compares them: split at "/" and "\", empty
// and (except at the start of a relative path) "." components dropped, a drive letter
// lower-cased; nothing is resolved.
std::vector<std::string> path_components(std::string_view path);

// True when `to` equals `from` or lies inside it, by components.
bool is_inside(std::string_view from, std::string_view to);

// Moves every game folder of `from` (a valid id holding a `game.json` file) that does not
// exist in `to` yet; answers how many moved. "busy" while any download runs, while another
// change holds either library's lock, or while a download or import of another process builds
// a folder in either; "invalid-target" when `to` is `from` or inside it.
shell::Result<std::uint32_t, std::string> library_move(DownloadState& state, const std::string& from,
                                                       const std::string& to);

}  // namespace tevrasol::library
