#include "src/library/listing.hpp"

#include <algorithm>
#include <set>

#include "shell/core/logging.hpp"
#include "src/library/ids.hpp"

namespace tevrasol::library {
namespace fs = std::filesystem;

namespace {

// The id of a staging folder name ".{id}.part", or nothing.
std::optional<std::string> staging_id(const std::string& name) {
    if (name.size() <= 5 || !name.starts_with('.') || !name.ends_with(".part")) return std::nullopt;
    std::string id = name.substr(1, name.size() - 6);
    if (!is_valid_id(id)) return std::nullopt;
    return id;
}

// Whether `id` is registered now; a poisoned registry counts as empty.
bool is_running(DownloadState& state, const std::string& id) {
    auto running = state.running.lock();
    return running && (*running)->contains(id);
}

}  // namespace

void remove_unfinished_downloads(const fs::path& dir, DownloadState& state) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    std::set<std::string, std::less<>> snapshot;
    if (auto running = state.running.lock()) {
        for (const auto& [id, flag] : **running) snapshot.insert(id);
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        auto id = staging_id(lossy_name(it->path()));
        if (!id || snapshot.contains(*id)) continue;
        // A download may have registered since the snapshot and created this folder anew.
        if (is_running(state, *id)) continue;
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
        std::error_code rm_ec;
        fs::remove_all(it->path(), rm_ec);
        if (!rm_ec) shell::logging::logger("tevrasol_lib::library")->info("removed unfinished download {}", *id);
    }
}

std::vector<LibraryEntry> scan_game_dirs(shell::AppHandle& app, const fs::path& dir) {
    std::vector<LibraryEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return entries;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        const bool real_dir = it->is_directory(type_ec) && !it->is_symlink(type_ec);
        if (type_ec || !real_dir) continue;
        if (!is_valid_id(lossy_name(it->path()))) continue;
        if (auto entry = load_game(app, it->path())) entries.push_back(std::move(*entry));
    }
    return entries;
}

std::vector<LibraryEntry> library_list(shell::AppHandle& app, DownloadState& state, const std::string& dir) {
    const fs::path root(dir);
    remove_unfinished_downloads(root, state);
    auto entries = scan_game_dirs(app, root);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const LibraryEntry& a, const LibraryEntry& b) { return a.meta.added_at > b.meta.added_at; });
    return entries;
}

}  // namespace tevrasol::library
