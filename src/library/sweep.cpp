#include "src/library/sweep.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "shell/core/file_io.hpp"
#include "shell/core/logging.hpp"
#include "src/library/fs_util.hpp"
#include "src/library/game_meta.hpp"
#include "src/library/ids.hpp"
#include "src/library/staging.hpp"

namespace tevrasol::library {
namespace fs = std::filesystem;

bool is_complete_game(const fs::path& folder) {
    const auto text = shell::file_io::read_file(folder / "game.json");
    if (!text) return false;
    const auto meta = parse_game_meta(*text);
    if (!meta) return false;
    std::error_code ec;
    const auto status = fs::status(folder / "game.swf", ec);
    if (ec || !fs::is_regular_file(status)) return false;
    const auto size = fs::file_size(folder / "game.swf", ec);
    return !ec && size == meta->size;
}

namespace {

bool is_real_dir(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

void recover_old(const fs::path& dir, const fs::path& old, const std::string& id, DownloadState& state) {
    // A running download of this id owns its ".{id}.old" until it has finished.
    if (state.is_running(id) || !is_real_dir(old)) return;
    const fs::path game = dir / id;
    const auto log = shell::logging::logger("tevrasol_lib::library");
    std::error_code ec;
    if (fs::symlink_status(game, ec).type() == fs::file_type::not_found) {
        if (!fs::is_regular_file(old / "game.json", ec)) return;
        if (rename_no_replace(old, game)) {
            sync_dir(dir);
            log->info("restored {} after an interrupted download", id);
        }
        return;
    }
    if (is_complete_game(game) && dispose_dir(old)) log->info("removed replaced copy of {}", id);
}

}  // namespace

void recover_interrupted_changes(const fs::path& dir, DownloadState& state) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    std::vector<std::pair<fs::path, HiddenName>> found;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        auto hidden = parse_hidden_name(lossy_name(it->path()));
        if (hidden && hidden->kind != HiddenKind::Part) found.emplace_back(it->path(), std::move(*hidden));
    }
    for (const auto& [path, hidden] : found) {
        switch (hidden.kind) {
            case HiddenKind::Del: {
                std::error_code rm;
                fs::remove_all(path, rm);
                break;
            }
            case HiddenKind::New: {
                if (!is_real_dir(path)) break;
                const auto lock = FolderLock::try_take(path);
                if (!lock) break;  // its builder is still at work
                std::error_code rm;
                fs::remove_all(path, rm);
                if (!rm)
                    shell::logging::logger("tevrasol_lib::library")
                        ->info("removed unfinished copy of {}", hidden.id);
                break;
            }
            case HiddenKind::Old:
                recover_old(dir, path, hidden.id, state);
                break;
            case HiddenKind::Part:
                break;
        }
    }
}

}  // namespace tevrasol::library
