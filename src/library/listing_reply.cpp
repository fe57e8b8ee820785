#include "src/library/listing_reply.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/core/platform/folder_scan.hpp"
#include "shell/core/platform/heap.hpp"
#include "shell/core/base/utf8.hpp"
#include "src/library/game_meta.hpp"
#include "src/library/ids.hpp"
#include "src/library/sweep.hpp"

namespace tevrasol::library {
namespace fs = std::filesystem;

namespace {

// A game that loaded, and where its JSON lies in the buffer of the thread that wrote it: the
// record keys, then the cover's file name as JSON string content. The paths are written as the
// entry is copied into the reply, from the folder's prefix and the game's name.
struct Written {
    std::uint64_t added_at = 0;
    std::size_t offset = 0;
    std::size_t keys = 0;        // length of the record keys
    std::uint32_t position = 0;  // in the folder listing
    std::uint16_t cover = 0;     // length of the cover's name: a file the folder holds, so at most
                                 // 255 bytes or UTF-16 units, each written in 6 bytes at most
    bool ok = false;             // false: a text of the entry is not UTF-8 (nothing written)
    bool has_cover = false;
};

// What one thread produces, and its reused buffers. The large ones lie outside the allocator:
// they go back to the system as the call ends instead of staying in the thread's pool.
struct Part {
    shell::heap::MappedArray<char> json;
    shell::heap::MappedArray<Written> games;
    std::string entry;
    std::string file;
    std::string relative;
};

// The folder's path as JSON string content, with the separator before a game's name.
struct Prefix {
    std::string json;
    bool ok = true;
};

Prefix prefix_of(const std::string& dir) {
    std::string text = dir;
    // As fs::path(dir) / name joins them.
    if (!text.empty() && text.back() != '/') text.push_back('/');
    Prefix prefix;
    prefix.ok = append_json_escaped(prefix.json, text);
    return prefix;
}

// load_game without the path objects, and the entry's JSON appended to the part's buffer.
void visit(const shell::folder_scan::Folder& folder, const std::string& name, std::uint32_t position,
           const Prefix& prefix, Part& part) {
    std::string& relative = part.relative;
    relative.assign(name).append("/game.json");
    if (!folder.read_file(relative, part.file, kMaxGameJsonBytes) || !shell::utf8::valid(part.file)) return;
    auto meta = parse_game_meta(part.file);
    if (!meta) return;
    relative.assign(name).append("/game.swf");
    if (!folder.names_file(relative)) return;
    bool has_cover = false;
    if (meta->cover && is_plain_file_name(*meta->cover)) {
        relative.assign(name).append("/").append(*meta->cover);
        has_cover = folder.names_file(relative);
    }
    meta->id = name;  // a valid id is ASCII: its lossy form is itself

    std::string& out = part.entry;
    out.clear();
    bool ok = prefix.ok && append_record_keys(out, *meta);
    const std::size_t keys = out.size();
    if (has_cover) ok = ok && append_json_escaped(out, *meta->cover);
    const std::size_t start = part.json.size();
    if (ok) part.json.append(out.data(), out.size());
    part.games.push_back(Written{meta->added_at, start, ok ? keys : 0, position,
                                 static_cast<std::uint16_t>(ok ? out.size() - keys : 0), ok, has_cover});
}

constexpr std::string_view kSwf = ",\"swfPath\":\"";
constexpr std::string_view kCover = "/game.swf\",\"coverPath\":";

// The length of a game's entry in the reply.
std::size_t entry_length(const Written& game, std::size_t prefix, std::size_t name) {
    const std::size_t cover = game.has_cover ? 1 + prefix + name + 1 + game.cover + 1 : 4;
    return game.keys + kSwf.size() + prefix + name + kCover.size() + cover + 1;
}

char* put(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// The game's entry: its record keys, then the paths in the folder, as fs::path(dir) / name
// joins them.
char* write_entry(char* at, const Written& game, const char* json, std::string_view prefix, std::string_view name) {
    at = put(at, {json + game.offset, game.keys});
    at = put(at, kSwf);
    at = put(at, prefix);
    at = put(at, name);
    at = put(at, kCover);
    if (game.has_cover) {
        *at++ = '"';
        at = put(at, prefix);
        at = put(at, name);
        *at++ = '/';
        at = put(at, {json + game.offset + game.keys, game.cover});
        *at++ = '"';
    } else {
        at = put(at, "null");
    }
    *at++ = '}';
    return at;
}

// The writer's error for a game whose entry could not be written, read again from disk.
std::string error_for(const std::string& dir, const std::string& name) {
    const fs::path folder = fs::path(dir) / name;
    std::string text;
    auto opened = shell::folder_scan::Folder::open(folder);
    if (opened && opened->read_file("game.json", text, kMaxGameJsonBytes)) {
        if (auto meta = parse_game_meta(text)) {
            meta->id = name;
            LibraryEntry entry{std::move(*meta), folder / "game.swf", std::nullopt};
            if (entry.meta.cover && is_plain_file_name(*entry.meta.cover) &&
                opened->names_file(*entry.meta.cover)) {
                entry.cover_path = folder / *entry.meta.cover;
            }
            return writer_error(entry);
        }
    }
    return "JSON error: invalid UTF-8";
}

// Runs work(0) on the calling thread and work(1..helpers) on threads of their own, and waits
// for all of them. A thread that cannot be started leaves its share undone: work must take
// what is left from shared state, as the loading does.
template <class Work>
void on_threads(std::size_t helpers, Work&& work) {
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    try {
        for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back([&work, i] { work(i + 1); });
    } catch (const std::system_error&) {
        // Fewer helpers (or none): the calling thread does the rest.
    }
    work(0);
}

}  // namespace

shell::Result<std::string, std::string> library_list_reply(shell::AppHandle& app, DownloadState& state,
                                                            const std::string& dir) {
    auto folder = shell::folder_scan::Folder::open(fs::path(dir));
    if (!folder) return std::string("[]");
    // One pass over the folder: the games, and the hidden folders of interrupted changes for
    // the sweep; every other name outside the id rule drops out here.
    std::vector<std::string> hidden;
    std::vector<std::string> names = folder->subfolders(&is_valid_id, &is_hidden_name, &hidden);
    for (auto& id : sweep_listed(fs::path(dir), state, hidden)) {
        // A game the sweep put back in place after the pass read the folder.
        if (std::find(names.begin(), names.end(), id) == names.end()) names.push_back(std::move(id));
    }
    const Prefix prefix = prefix_of(dir);

    // Loading is one small read and a few metadata calls per game; large libraries spread it
    // over a few threads, each writing into its own part.
    const std::size_t helpers =
        names.size() < 512 ? 0 : std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8) - 1;
    std::vector<Part> parts(helpers + 1);
    std::atomic<std::size_t> next{0};
    auto work = [&](Part& part) {
        constexpr std::size_t kBatch = 64;
        for (;;) {
            const std::size_t begin = next.fetch_add(kBatch);
            if (begin >= names.size()) return;
            const std::size_t end = std::min(begin + kBatch, names.size());
            for (std::size_t i = begin; i < end; ++i) visit(*folder, names[i], static_cast<std::uint32_t>(i), prefix, part);
        }
    };
    on_threads(helpers, [&](std::size_t t) { work(parts[t]); });

    // Newest first; equal addedAt keep the listing order.
    struct Key {
        std::uint64_t added_at;
        std::uint32_t position;
        std::uint32_t part;
        const Written* game;
    };
    std::vector<Key> order;
    std::size_t count = 0;
    for (const auto& part : parts) count += part.games.size();
    order.reserve(count);
    for (std::uint32_t p = 0; p < parts.size(); ++p) {
        for (const auto& game : parts[p].games) order.push_back(Key{game.added_at, game.position, p, &game});
    }
    std::sort(order.begin(), order.end(), [](const Key& a, const Key& b) {
        return a.added_at != b.added_at ? a.added_at > b.added_at : a.position < b.position;
    });

    // The names of the games that loaded go along to the file scope, which copies only the
    // new ones; they also give each entry its paths below.
    if (order.size() == names.size()) {
        app.allow_subfolders(fs::path(dir), names);
    } else {
        std::vector<std::string> loaded;
        loaded.reserve(order.size());
        for (const auto& key : order) loaded.push_back(names[key.position]);
        app.allow_subfolders(fs::path(dir), loaded);
    }
    for (const auto& key : order) {
        if (!key.game->ok) return shell::unexpected(error_for(dir, names[key.position]));
    }
    const std::string_view prefix_text = prefix.json;

    // The copy is spread over the same threads, each filling one run of entries in turn; a
    // run starts after the '[' and the entries and commas before it.
    const std::size_t runs = helpers + 1;
    std::vector<std::size_t> run_start(runs + 1), run_at(runs + 1);
    for (std::size_t r = 0, i = 0, at = 1; r <= runs; ++r) {
        const std::size_t first = order.size() * r / runs;
        for (; i < first; ++i) at += (i != 0 ? 1 : 0) + entry_length(*order[i].game, prefix_text.size(), names[order[i].position].size());
        run_start[r] = first;
        run_at[r] = at;
    }
    const std::size_t total = run_at[runs] + 1;
    // A large reply is a block of its own (shell::heap::return_large_blocks), given back to
    // the system as soon as it is released.
    std::string reply;
    reply.resize_and_overwrite(total, [&](char* out, std::size_t size) {
        shell::heap::prefault(out, size);
        out[0] = '[';
        out[size - 1] = ']';
        std::atomic<std::size_t> next_run{0};
        on_threads(runs - 1, [&](std::size_t) {
            for (std::size_t r; (r = next_run.fetch_add(1)) < runs;) {
                char* at = out + run_at[r];
                for (std::size_t i = run_start[r]; i < run_start[r + 1]; ++i) {
                    if (i != 0) *at++ = ',';
                    at = write_entry(at, *order[i].game, parts[order[i].part].json.data(), prefix_text,
                                     names[order[i].position]);
                }
            }
        });
        return size;
    });
    return reply;
}

}  // namespace tevrasol::library
