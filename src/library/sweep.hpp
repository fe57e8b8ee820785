#pragma once
// What the library folder's sweep does with the hidden folders that a killed change left
// behind (see staging.hpp for the names). The staging folders of downloads (".{id}.part")
// are the listing's own sweep; this one takes the rest.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "src/library/download_state.hpp"

namespace tevrasol::library {

// A game folder that a change may count as finished: its record reads, and `game.swf` is a
// regular file (not a link) of exactly the size the record gives.
bool is_complete_game(const std::filesystem::path& folder);

// For each hidden folder in `dir` that the program made (marked, or empty: see staging.hpp):
// - ".{id}.del": deleted;
// - ".{id}.new": deleted unless its builder still holds it;
// - ".{id}.old" of an id that no download runs: put back as "{id}" when nothing stands there
//   (the replacement was killed before the new folder stood), deleted when a complete "{id}"
//   stands there (killed before the old folder went); left alone otherwise.
// Never fails; a folder that cannot be handled stays for the next sweep.
void recover_interrupted_changes(const std::filesystem::path& dir, DownloadState& state);

// Whether a folder of `dir` is being built by a download or an import that still runs (in
// this process or another): a staging folder whose builder holds it.
bool has_change_under_way(const std::filesystem::path& dir);

// Whether `name` is a hidden name of any kind, or the library's lock file (see staging.hpp).
bool is_hidden_name(std::string_view name);

// The whole sweep over names a listing of `dir` has just read (those is_hidden_name accepts),
// so that the listing needs no pass of its own for it: the staging folders (".{id}.part") of
// downloads that no longer run are deleted (a download that registers meanwhile keeps its
// folder), then the rest as recover_interrupted_changes does. Nothing is done while another
// change holds the library's lock. Answers the ids of the games it put back in place.
std::vector<std::string> sweep_listed(const std::filesystem::path& dir, DownloadState& state,
                                      const std::vector<std::string>& hidden_names);

}  // namespace tevrasol::library
