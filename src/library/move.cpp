#include "src/library/move.hpp"

#include <algorithm>
#include <filesystem>

#include "shell/core/base/utf8.hpp"
#include "shell/core/platform/file_io.hpp"
#include "src/library/fs_util.hpp"
#include "src/library/ids.hpp"
#include "src/library/staging.hpp"
#include "src/library/sweep.hpp"

namespace tevrasol::library {
namespace fs = std::filesystem;

std::vector<std::string> path_components(std::string_view path) {
    std::vector<std::string> out;
    auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    std::size_t i = 0;
    bool anchored = false;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
        out.push_back(std::string(1, static_cast<char>(path[0] | 0x20)) + ":");
        i = 2;
        anchored = true;
    }
    if (i < path.size() && is_sep(path[i])) {
        out.emplace_back("/");
        anchored = true;
    }
    bool first = true;
    while (i < path.size()) {
        while (i < path.size() && is_sep(path[i])) ++i;
        const std::size_t start = i;
        while (i < path.size() && !is_sep(path[i])) ++i;
        if (i == start) break;
        std::string part(path.substr(start, i - start));
        if (part == "." && !(first && !anchored)) continue;
        out.push_back(std::move(part));
        first = false;
    }
    return out;
}

bool is_inside(std::string_view from, std::string_view to) {
    const auto f = path_components(from);
    const auto t = path_components(to);
    return t.size() >= f.size() && std::equal(f.begin(), f.end(), t.begin());
}

namespace {

enum class Copies { Different, TargetComplete, TargetBroken };

// How the game `source` relates to `target` of the same id.
Copies compare_copies(const fs::path& source, const fs::path& target) {
    const auto a = shell::file_io::read_file(source / "game.json");
    const auto b = shell::file_io::read_file(target / "game.json");
    if (!a || !b || *a != *b) return Copies::Different;
    if (is_complete_game(target)) return Copies::TargetComplete;
    // A broken copy of a good game (from a copy cut short by an older version) is replaced.
    return is_complete_game(source) ? Copies::TargetBroken : Copies::Different;
}

// A game the move takes.
struct Planned {
    std::string id;
    fs::path source;
    fs::path target;
    Copies copies = Copies::Different;  // Different: nothing of it stands in the target yet
};

// `path` as the error shows it: relative to the game folder when it lies inside it.
fs::path shown(const fs::path& path, const fs::path& game) {
    fs::path inside = path.lexically_relative(game);
    if (!inside.empty() && inside != "." && *inside.begin() != "..") return inside;
    return path;
}

// The text the move answers: "cannot move <id>: ", the file it stopped at (relative to the
// game folder) and what went wrong.
std::string describe(const std::string& id, const fs::path& game, const MoveError& error) {
    std::string text = "cannot move " + id + ": ";
    if (error.path.empty()) return text + error.code.message();
    text += shell::utf8::path_bytes(error.path) + ": ";
    // A name that exists in the fresh copy is one the target file system does not tell apart
    // from another name of the game (letter case on FAT and exFAT).
    if (error.code == std::errc::file_exists)
        return text + "the target folder does not tell this name apart from another one of the game";
    // A file that is there but cannot be made in the fresh copy has a name the target file
    // system refuses (":" on FAT and exFAT); the drivers say so in words of their own.
    std::error_code probe;
    if ((error.code == std::errc::invalid_argument || error.code == std::errc::no_such_file_or_directory) &&
        fs::exists(fs::symlink_status(game / error.path, probe)))
        return text + "the target file system does not take this name (" + error.code.message() + ")";
    return text + error.code.message();
}

// Puts the games of `moved` back where they came from, last first; the ids of those that
// could not be put back.
std::vector<std::string> move_back(const std::vector<Planned>& moved) {
    std::vector<std::string> stuck;
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        std::error_code probe;
        // What a deletion that failed half-way left of the source goes first.
        if (fs::exists(fs::symlink_status(it->source, probe)) && !dispose_dir(it->source)) {
            stuck.push_back(it->id);
            continue;
        }
        if (!move_game_dir(it->target, it->source)) stuck.push_back(it->id);
    }
    return stuck;
}

}  // namespace

shell::Result<std::uint32_t, std::string> library_move(DownloadState& state, const std::string& from,
                                                       const std::string& to) {
    {
        auto running = state.running.lock();
        if (!running || !(*running)->empty()) return shell::unexpected(std::string("busy"));
    }
    if (is_inside(from, to)) return shell::unexpected(std::string("invalid-target"));

    // Both libraries stay as they are for the move's length; a change of another process
    // under way in either (a download's or an import's folder being built) makes it "busy".
    auto from_lock = LibraryLock::take(fs::path(from));
    if (!from_lock) return shell::unexpected(std::string("busy"));
    std::error_code ec;
    fs::create_directories(fs::path(to), ec);
    if (ec) return shell::unexpected(ec.message());
    auto to_lock = LibraryLock::take(fs::path(to));
    if (!to_lock) return shell::unexpected(std::string("busy"));
    if (has_change_under_way(fs::path(from)) || has_change_under_way(fs::path(to)))
        return shell::unexpected(std::string("busy"));
    // What an earlier move left when it was killed: copies under way in the target, games
    // half deleted in the source.
    recover_interrupted_changes(fs::path(to), state);
    recover_interrupted_changes(fs::path(from), state);

    std::vector<fs::path> entries;
    auto listed = shell::file_io::walk_folder(fs::path(from), [&](const shell::file_io::FolderEntry& entry) {
        entries.push_back(entry.path);
        return true;
    });
    // Nothing to move from a folder that is not there; one listed only in part is not moved.
    if (!listed && listed.error().code == std::errc::no_such_file_or_directory) return 0u;
    if (!listed) return shell::unexpected(listed.error().text());
    std::vector<Planned> plan;
    for (const auto& entry : entries) {
        const std::string name = lossy_name(entry);
        if (!is_valid_id(name)) continue;
        std::error_code probe;
        if (!fs::is_regular_file(entry / "game.json", probe)) continue;
        Planned game{name, entry, fs::path(to) / name};
        if (fs::exists(game.target, probe)) {
            // The same game (the same record, byte for byte) on both sides is what a move
            // killed after the copy stood leaves: finish it. A game that only shares the id
            // stays where it is.
            game.copies = compare_copies(entry, game.target);
            if (game.copies == Copies::Different) continue;
        }
        plan.push_back(std::move(game));
    }

    // Every game must be able to leave the source before the first one moves: a game copied
    // to another file system is deleted afterwards, and one that cannot be would stay twice.
    const bool copying = !same_volume(fs::path(from), fs::path(to));
    for (const auto& game : plan) {
        fs::path refusing;
        if (auto refused =
                can_give_up(game.source, copying || game.copies == Copies::TargetComplete, refusing))
            return shell::unexpected("cannot move " + game.id + ": " +
                                     shell::file_io::Error{refused, {}, shown(refusing, game.source)}.text());
    }

    // A game that fails ends the move, and the games moved before it go back: the library
    // stays whole in one folder.
    std::vector<Planned> moved;
    auto fail = [&](const std::string& text) {
        const auto stuck = move_back(moved);
        if (stuck.empty()) return shell::unexpected(text);
        std::string rest;
        for (const auto& id : stuck) rest += (rest.empty() ? "" : ", ") + id;
        return shell::unexpected(text + "; could not move back to " + from + ": " + rest);
    };
    for (const auto& game : plan) {
        if (game.copies == Copies::TargetComplete) {
            if (auto gone = dispose_dir(game.source); !gone)
                return fail(
                    describe(game.id, game.source, MoveError{{gone.error(), "cannot remove", {}}, false}));
            moved.push_back(game);
            continue;
        }
        if (game.copies == Copies::TargetBroken) {
            if (auto gone = dispose_dir(game.target); !gone)
                return fail(
                    describe(game.id, game.source, MoveError{{gone.error(), "cannot remove", {}}, false}));
        }
        if (auto done = move_game_dir(game.source, game.target); !done) {
            if (done.error().placed) moved.push_back(game);
            return fail(describe(game.id, game.source, done.error()));
        }
        moved.push_back(game);
    }
    return static_cast<std::uint32_t>(moved.size());
}

}  // namespace tevrasol::library
