#pragma once
// What the library folder's sweep does with the hidden folders that a killed change left
// behind (see fs_util.hpp for the names). The staging folders of downloads (".{id}.part")
// are the listing's own sweep; this one takes the rest.
#include <filesystem>

#include "src/library/download_state.hpp"

namespace tevrasol::library {

// A game folder that a change may count as finished: its record reads, and `game.swf` is a
// regular file of exactly the size the record gives.
bool is_complete_game(const std::filesystem::path& folder);

// For each hidden folder in `dir`:
// - ".{id}.del": deleted;
// - ".{id}.new": deleted unless its builder still holds it;
// - ".{id}.old" of an id that no download runs: put back as "{id}" when nothing stands there
//   (the replacement was killed before the new folder stood), deleted when a complete "{id}"
//   stands there (killed before the old folder went); left alone otherwise.
// Never fails; a folder that cannot be handled stays for the next sweep.
void recover_interrupted_changes(const std::filesystem::path& dir, DownloadState& state);

}  // namespace tevrasol::library
