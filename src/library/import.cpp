#include "src/library/import.hpp"

#include <chrono>
#include <optional>
#include <span>
#include <system_error>

#include "shell/core/platform/file_io.hpp"
#include "shell/core/base/logging.hpp"
#include "shell/core/base/utf8.hpp"
#include "src/library/ids.hpp"
#include "src/library/staging.hpp"

namespace tevrasol::library {
namespace fs = std::filesystem;

namespace {

// The last component of a path as Rust-like `file_stem` sees it: "." components are
// skipped, ".." and an empty path have no name; a name whose only dot is its first
// character keeps it.
std::string file_stem(const std::string& path) {
    std::string name;
    const fs::path p = shell::utf8::to_path(path);
    for (auto it = p.end(); it != p.begin();) {
        --it;
        // Separators at the end give empty components; a root is no name.
        if (it->empty() || *it == "." || (it->has_root_path() && it->relative_path().empty())) continue;
        name = shell::utf8::path_bytes(*it);
        break;
    }
    if (name == "..") return {};
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace

shell::Result<std::uint64_t, std::string> check_swf(const fs::path& path) {
    auto file = shell::file_io::Reader::open(path);
    if (!file) {
        // A folder, pipe or device holds no game: the same answer as a file of other bytes.
        const auto code = file.error().code;
        std::error_code ec;
        if (code == std::errc::is_a_directory || code == shell::file_io::Errc::not_regular_file ||
            fs::is_directory(path, ec))
            return shell::unexpected(std::string("invalid-swf"));
        return shell::unexpected(code.message());
    }
    char sig[3];
    std::size_t got = 0;
    while (got < 3) {
        auto n = file->read(std::span<char>(sig + got, 3 - got));
        if (!n || *n == 0) return shell::unexpected(std::string("invalid-swf"));
        got += *n;
    }
    if ((sig[0] != 'F' && sig[0] != 'C' && sig[0] != 'Z') || sig[1] != 'W' || sig[2] != 'S') {
        return shell::unexpected(std::string("invalid-swf"));
    }
    if (file->size() > kMaxGameFileSize) return shell::unexpected(std::string("too-large"));
    return file->size();
}

std::string title_from_file_name(const std::string& path) {
    std::string stem = lossy_utf8(file_stem(path));
    for (char& c : stem) {
        if (c == '-' || c == '.' || c == '_') c = ' ';
    }
    std::string title = collapse_whitespace(stem);
    return title.empty() ? std::string("SWF") : title;
}

shell::Result<LibraryEntry, std::string> library_import(shell::AppHandle& app, const std::string& dir,
                                                        const std::string& path) {
    auto size = check_swf(fs::path(path));
    if (!size) return shell::unexpected(size.error());
    const std::string title = title_from_file_name(path);
    std::string slug = slugify(title);
    if (slug.empty()) slug = "swf";

    // The game is built under its hidden name ".{id}.new" and renamed to its id once it is
    // complete and flushed: a kill part-way leaves only the hidden folder, which the sweep
    // removes. An id whose hidden folder another import holds counts as taken.
    std::error_code ec;
    fs::create_directories(fs::path(dir), ec);
    if (ec) return shell::unexpected(ec.message());
    // The library's lock is held while the folder's names change (the hidden folder is
    // claimed, the game is put in place), not while the file is copied.
    std::string id = "local-" + slug;
    std::optional<StagingDir> staging;
    {
        auto lock = LibraryLock::take(fs::path(dir));
        if (!lock) return shell::unexpected(std::string("busy"));
        for (std::uint32_t n = 2;; ++n) {
            if (!fs::exists(fs::path(dir) / id, ec)) {
                auto claimed = StagingDir::claim(fs::path(dir) / hidden_name(id, HiddenKind::New));
                if (claimed) {
                    staging.emplace(std::move(*claimed));
                    break;
                }
                // Held by another import, or a folder of the user's by that name.
                if (claimed.error() != std::errc::device_or_resource_busy &&
                    claimed.error() != std::errc::file_exists)
                    return shell::unexpected(claimed.error().message());
            }
            id = "local-" + slug + "-" + std::to_string(n);
        }
    }
    const fs::path folder = fs::path(dir) / id;

    if (auto copied = copy_file_flushed(fs::path(path), staging->path() / "game.swf"); !copied)
        return shell::unexpected(copied.error().message());

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    GameMeta meta{.id = id,
                  .source = "local",
                  .title = title,
                  .players = 1,
                  .size = *size,
                  .added_at = now.count() < 0
                                  ? 0
                                  : static_cast<std::uint64_t>(
                                        std::chrono::duration_cast<std::chrono::seconds>(now).count())};
    if (auto written = write_meta(staging->path(), meta); !written) return shell::unexpected(written.error());
    {
        auto lock = LibraryLock::take(fs::path(dir));
        if (!lock) return shell::unexpected(std::string("busy"));
        if (auto placed = staging->commit(folder); !placed)
            return shell::unexpected(placed.error().message());
    }
    shell::logging::logger("tevrasol_lib::library")->info("imported {}", id);

    auto entry = load_game(app, folder);
    if (!entry) return shell::unexpected(std::string("invalid-swf"));
    return std::move(*entry);
}

}  // namespace tevrasol::library
