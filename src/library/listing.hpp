#pragma once
// Listing the library folder.
#include <filesystem>
#include <string>
#include <vector>

#include "shell/core/app_handle.hpp"
#include "shell/core/result.hpp"
#include "src/library/download_state.hpp"
#include "src/library/game_meta.hpp"

namespace tevrasol::library {

// Deletes the staging folders (".{id}.part") of downloads that no longer run. The registry
// is asked again right before each deletion, so a download that starts during the sweep
// keeps its folder. Never fails.
void remove_unfinished_downloads(const std::filesystem::path& dir, DownloadState& state);

// The entry of every loadable game folder of `dir` (real folders named by a valid id), in
// listing order.
std::vector<LibraryEntry> scan_game_dirs(shell::AppHandle& app, const std::filesystem::path& dir);

// The sweep, then every game, newest first (stable on equal `addedAt`). A folder that cannot
// be listed gives an empty list. The command answers library_list_reply (listing_reply.hpp),
// which writes the same bytes as entries_json of this list without building it.
std::vector<LibraryEntry> library_list(shell::AppHandle& app, DownloadState& state, const std::string& dir);

}  // namespace tevrasol::library
