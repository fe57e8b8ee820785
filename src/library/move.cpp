#include "src/library/move.hpp"

#include <algorithm>
#include <filesystem>

#include "shell/core/file_io.hpp"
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

    std::uint32_t count = 0;
    std::vector<fs::path> entries;
    fs::directory_iterator it(fs::path(from), ec);
    if (ec) return count;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    for (const auto& entry : entries) {
        const std::string name = lossy_name(entry);
        if (!is_valid_id(name)) continue;
        std::error_code probe;
        if (!fs::is_regular_file(entry / "game.json", probe)) continue;
        const fs::path target = fs::path(to) / name;
        if (fs::exists(target, probe)) {
            // The same game (the same record, byte for byte) on both sides is what a move
            // killed after the copy stood leaves: finish it. A game that only shares the id
            // stays where it is.
            switch (compare_copies(entry, target)) {
                case Copies::Different:
                    continue;
                case Copies::TargetComplete:
                    if (auto gone = dispose_dir(entry); !gone)
                        return shell::unexpected(gone.error().message());
                    ++count;
                    continue;
                case Copies::TargetBroken:
                    if (auto gone = dispose_dir(target); !gone)
                        return shell::unexpected(gone.error().message());
                    break;
            }
        }
        if (auto moved = move_dir(entry, target); !moved) return shell::unexpected(moved.error().message());
        ++count;
    }
    return count;
}

}  // namespace tevrasol::library
