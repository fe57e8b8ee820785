#include "src/library/listing.hpp"

#include <algorithm>
#include <atomic>
#include <set>
#include <system_error>
#include <thread>

#include "shell/core/logging.hpp"
#include "src/library/ids.hpp"
#include "src/library/sweep.hpp"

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
        if (!rm_ec)
            shell::logging::logger("tevrasol_lib::library")->info("removed unfinished download {}", *id);
    }
}

std::vector<LibraryEntry> scan_game_dirs(shell::AppHandle& app, const fs::path& dir) {
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return {};
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        const bool real_dir = it->is_directory(type_ec) && !it->is_symlink(type_ec);
        if (type_ec || !real_dir) continue;
        if (!is_valid_id(lossy_name(it->path()))) continue;
        folders.push_back(it->path());
    }

    // Loading is one small read and a few metadata calls per game; large libraries spread
    // it over a few threads and keep the listing order.
    std::vector<std::optional<LibraryEntry>> loaded(folders.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        constexpr std::size_t kBatch = 64;
        for (;;) {
            const std::size_t begin = next.fetch_add(kBatch);
            if (begin >= folders.size()) return;
            const std::size_t end = std::min(begin + kBatch, folders.size());
            for (std::size_t i = begin; i < end; ++i) loaded[i] = load_game(app, folders[i]);
        }
    };
    const std::size_t helpers =
        folders.size() < 512
            ? 0
            : std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8) - 1;
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    try {
        for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer helpers (or none): the calling thread does the rest.
    }
    work();
    threads.clear();

    std::vector<LibraryEntry> entries;
    entries.reserve(folders.size());
    for (auto& e : loaded) {
        if (e) entries.push_back(std::move(*e));
    }
    return entries;
}

std::vector<LibraryEntry> library_list(shell::AppHandle& app, DownloadState& state, const std::string& dir) {
    const fs::path root(dir);
    remove_unfinished_downloads(root, state);
    recover_interrupted_changes(root, state);
    auto entries = scan_game_dirs(app, root);
    // Sort keys, not the entries themselves: each entry then moves once.
    std::vector<std::pair<std::uint64_t, std::size_t>> order;
    order.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) order.emplace_back(entries[i].meta.added_at, i);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<LibraryEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& [added_at, i] : order) sorted.push_back(std::move(entries[i]));
    return sorted;
}

}  // namespace tevrasol::library
