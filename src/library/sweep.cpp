#include "src/library/sweep.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "shell/core/platform/file_io.hpp"
#include "shell/core/base/logging.hpp"
#include "src/library/fs_util.hpp"
#include "src/library/game_meta.hpp"
#include "src/library/ids.hpp"
#include "src/library/staging.hpp"

namespace tevrasol::library {
namespace fs = std::filesystem;

bool is_complete_game(const fs::path& folder) {
    const auto meta = read_game_record(folder);
    if (!meta) return false;
    const auto swf = shell::file_io::Reader::open_in(folder, "game.swf");
    return swf && swf->size() == meta->size;
}

namespace {

bool is_real_dir(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// True when it put the game back in place.
bool recover_old(const fs::path& dir, const fs::path& old, const std::string& id, DownloadState& state) {
    // A running download of this id owns its ".{id}.old" until it has finished.
    if (state.is_running(id) || !is_real_dir(old)) return false;
    const fs::path game = dir / id;
    const auto log = shell::logging::logger("tevrasol_lib::library");
    std::error_code ec;
    // Only a folder the download set aside carries the mark.
    if (!is_marked_dir(old)) return false;
    if (fs::symlink_status(game, ec).type() == fs::file_type::not_found) {
        if (!fs::is_regular_file(old / "game.json", ec)) return false;
        if (!rename_no_replace(old, game)) return false;
        unmark_dir(game);
        sync_dir(dir);
        log->info("restored {} after an interrupted download", id);
        return true;
    }
    if (is_complete_game(game) && dispose_dir(old)) log->info("removed replaced copy of {}", id);
    return false;
}

// Handles the hidden folders found in `dir` (".part" ones excepted); the ids put back in place.
std::vector<std::string> recover_found(const fs::path& dir, DownloadState& state,
                                       const std::vector<std::pair<fs::path, HiddenName>>& found) {
    std::vector<std::string> restored;
    for (const auto& [path, hidden] : found) {
        switch (hidden.kind) {
            case HiddenKind::Del:
                if (is_real_dir(path)) (void)remove_own_dir(path);
                break;
            case HiddenKind::New: {
                if (!is_real_dir(path)) break;
                const auto lock = FolderLock::try_take(path);
                if (!lock) break;  // its builder is still at work
                if (remove_own_dir(path))
                    shell::logging::logger("tevrasol_lib::library")
                        ->info("removed unfinished copy of {}", hidden.id);
                break;
            }
            case HiddenKind::Old:
                if (recover_old(dir, path, hidden.id, state)) restored.push_back(hidden.id);
                break;
            case HiddenKind::Part:
                break;
        }
    }
    return restored;
}

}  // namespace

void recover_interrupted_changes(const fs::path& dir, DownloadState& state) {
    std::vector<std::pair<fs::path, HiddenName>> found;
    // What a listing that fails part-way found is still recovered; the rest waits for the next.
    (void)shell::file_io::walk_folder(dir, [&](const shell::file_io::FolderEntry& entry) {
        auto hidden = parse_hidden_name(lossy_name(entry.path));
        if (hidden && hidden->kind != HiddenKind::Part) found.emplace_back(entry.path, std::move(*hidden));
        return true;
    });
    recover_found(dir, state, found);
}

bool has_change_under_way(const fs::path& dir) {
    bool under_way = false;
    (void)shell::file_io::walk_folder(dir, [&](const shell::file_io::FolderEntry& entry) {
        const auto hidden = parse_hidden_name(lossy_name(entry.path));
        if (!hidden || (hidden->kind != HiddenKind::Part && hidden->kind != HiddenKind::New)) return true;
        under_way = entry.type == fs::file_type::directory && !FolderLock::try_take(entry.path);
        return !under_way;
    });
    return under_way;
}

bool is_hidden_name(std::string_view name) {
    return name == kLibraryLockName || parse_hidden_name(name).has_value();
}

std::vector<std::string> sweep_listed(const fs::path& dir, DownloadState& state,
                                      const std::vector<std::string>& hidden_names) {
    if (hidden_names.empty()) return {};
    // A change under way (here or in another process) is never swept under; the lock file
    // that a killed change left goes as the lock is released.
    const auto lock = LibraryLock::try_take(dir);
    if (!lock) return {};
    std::vector<std::pair<fs::path, HiddenName>> found;
    for (const auto& name : hidden_names) {
        auto hidden = parse_hidden_name(name);
        if (!hidden) continue;
        fs::path path = dir / name;
        if (hidden->kind != HiddenKind::Part) {
            found.emplace_back(std::move(path), std::move(*hidden));
            continue;
        }
        // A staging folder of a download that no longer runs (here, or in another process,
        // whose download holds its folder).
        if (state.is_running(hidden->id) || !is_real_dir(path)) continue;
        const auto held = FolderLock::try_take(path);
        if (!held) continue;
        if (remove_own_dir(path))
            shell::logging::logger("tevrasol_lib::library")
                ->info("removed unfinished download {}", hidden->id);
    }
    return recover_found(dir, state, found);
}

}  // namespace tevrasol::library
