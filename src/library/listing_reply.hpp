#pragma once
// The reply of `library_list` written straight from the folder: the same bytes as
// entries_json(library_list(...)), without a LibraryEntry or a path object per game.
#include <string>

#include "shell/core/bridge/app_handle.hpp"
#include "shell/core/base/result.hpp"
#include "src/library/download_state.hpp"

namespace tevrasol::library {

// The sweep, then the compact JSON array of every loadable game, newest first (stable on
// equal `addedAt`); "[]" for a folder that cannot be listed. Every game that loads is allowed
// on the local-file protocol. Fails with the JSON writer's text when an entry cannot be
// written.
//
// One pass over the folder gives the candidate names; a few threads read, check and write
// the games of their share into buffers of their own; one sort of (addedAt, position) keys
// orders them, and the entries are copied into the reply, each with its paths written there
// from the folder's path and the game's name.
shell::Result<std::string, std::string> library_list_reply(shell::AppHandle& app, DownloadState& state,
                                                            const std::string& dir);

}  // namespace tevrasol::library
