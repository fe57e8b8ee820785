/*
 * Runs the library commands on one game folder (`dir`/`id`) or on a whole folder, answering short
 * error codes such as "invalid-id", "not-found", "too-large" and "busy". Each command that takes
 * an id checks it with is_valid_id before any path is built from it. The commands that change a
 * record or a folder (remove, update) take the library's lock first and hold it until they return.
 * Reading goes through the file_io helpers with a size limit, and a patch is read with the same
 * field table reader the records use.
 */
#include "src/library/game_commands.hpp"

#include <array>

#include "shell/core/base/logging.hpp"
#include "shell/core/platform/file_io.hpp"
#include "src/library/fs_util.hpp"
#include "src/library/ids.hpp"
#include "src/library/import.hpp"
#include "src/library/staging.hpp"
#include "src/library/url.hpp"

namespace tevrasol::library {
namespace fs = std::filesystem;
namespace jr = shell::json_read;
using json = nlohmann::json;

namespace {

// Null gives an empty optional, which is how a null patch field counts as absent; any other
// non-boolean passes jr::boolean's error through.
jr::R<std::optional<bool>> optional_boolean(const json& v) {
    if (v.is_null()) return std::optional<bool>{};
    auto b = jr::boolean(v);
    if (!b) return shell::unexpected(std::move(b.error()));
    return std::optional<bool>{*b};
}

// Every key is optional; the order is also the position of each value in the array form, and the 4
// passed to jr::record below is the fewest values such an array may hold.
constexpr std::array<jr::Field<GamePatch>, 4> kPatchFields{{
    {"title", false, [](GamePatch& p, const json& v) { return jr::assign(p.title, jr::optional_string(v)); }},
    {"favorite", false,
     [](GamePatch& p, const json& v) { return jr::assign(p.favorite, optional_boolean(v)); }},
    {"thumbnailUrl", false,
     [](GamePatch& p, const json& v) { return jr::assign(p.thumbnail_url, jr::optional_string(v)); }},
    {"fileUrl", false,
     [](GamePatch& p, const json& v) { return jr::assign(p.file_url, jr::optional_string(v)); }},
}};

}  // namespace

jr::R<GamePatch> read_game_patch(const json& value) {
    return jr::record(value, "GamePatch", kPatchFields, 4);
}

namespace {

// The library's lock for a command that changes it; "busy" while another change holds it.
shell::Result<LibraryLock, std::string> lock_library(const std::string& dir) {
    // Any failure to take the lock is reported as "busy"; the lock lasts as long as the returned
    // object, so callers keep it in a local until they return.
    auto lock = LibraryLock::take(fs::path(dir));
    if (!lock) return shell::unexpected(std::string("busy"));
    return std::move(*lock);
}

bool is_link(const fs::path& path) {
    std::error_code ec;
    // The error_code form never throws: a missing path yields file_type::not_found and counts as
    // not a link.
    return fs::symlink_status(path, ec).type() == fs::file_type::symlink;
}

}  // namespace

// The game's file is read only as the listing shows it: a regular file in a real game folder,
// no link followed, and no larger than a game can be.
shell::Result<std::string, std::string> library_read(const std::string& dir, const std::string& id) {
    if (!is_valid_id(id)) return shell::unexpected(std::string("invalid-id"));
    // Every read error other than too_large, including a link or a missing folder, is answered as
    // "not-found".
    auto bytes = shell::file_io::read_file_in(fs::path(dir) / id, "game.swf", kMaxGameFileSize);
    if (!bytes) {
        if (bytes.error().code == shell::file_io::Errc::too_large)
            return shell::unexpected(std::string("too-large"));
        return shell::unexpected(std::string("not-found"));
    }
    return std::move(*bytes);
}

shell::Result<shell::file_io::Reader, std::string> library_open(const std::string& dir, const std::string& id) {
    if (!is_valid_id(id)) return shell::unexpected(std::string("invalid-id"));
    auto file = shell::file_io::Reader::open_in(fs::path(dir) / id, "game.swf");
    if (!file) return shell::unexpected(std::string("not-found"));
    // The size is checked only after opening; an oversized file is refused before any byte is
    // handed out.
    if (file->size() > kMaxGameFileSize) return shell::unexpected(std::string("too-large"));
    return std::move(*file);
}

shell::Result<void, std::string> library_remove(const std::string& dir, const std::string& id) {
    if (!is_valid_id(id)) return shell::unexpected(std::string("invalid-id"));
    auto lock = lock_library(dir);
    if (!lock) return shell::unexpected(std::move(lock.error()));
    const fs::path folder = fs::path(dir) / id;
    // Checked while the lock is held, so no other locked command can change the folder between
    // this check and its disposal.
    if (!is_game_folder(folder)) return shell::unexpected(std::string("not-found"));
    // Taken out of its place first: a folder that cannot be renamed loses nothing.
    if (auto gone = dispose_dir(folder); !gone)
        return shell::unexpected(shell::file_io::Error{gone.error(), "cannot remove", folder}.text());
    shell::logging::logger("tevrasol_lib::library")->info("removed {}", id);
    return {};
}

shell::Result<void, std::string> library_reveal(shell::AppHandle& app, const std::string& dir,
                                                const std::string& id) {
    if (!is_valid_id(id)) return shell::unexpected(std::string("invalid-id"));
    const fs::path folder = fs::path(dir) / id;
    // Only links are refused here; a folder or file that does not exist is left for reveal_path,
    // whose result is returned as it is.
    if (is_link(folder) || is_link(folder / "game.swf")) return shell::unexpected(std::string("not-found"));
    return app.reveal_path(folder / "game.swf");
}

shell::Result<LibraryEntry, std::string> library_update(shell::AppHandle& app, const std::string& dir,
                                                        const std::string& id, const GamePatch& patch) {
    if (!is_valid_id(id)) return shell::unexpected(std::string("invalid-id"));
    auto lock = lock_library(dir);
    if (!lock) return shell::unexpected(std::move(lock.error()));
    const fs::path folder = fs::path(dir) / id;
    auto meta = read_game_record(folder);
    if (!meta) return shell::unexpected(std::string("not-found"));

    // Every check comes before write_meta, so any invalid field returns with the record on disk
    // unchanged.
    if (patch.title) {
        std::string title = collapse_whitespace(*patch.title);
        const auto chars = count_chars(title);
        // The 1 to 100 limit applies to the collapsed title as count_chars counts it.
        if (chars == 0 || chars > 100) return shell::unexpected(std::string("invalid-title"));
        meta->title = std::move(title);
    }
    if (patch.favorite) meta->favorite = *patch.favorite;
    if (patch.thumbnail_url) {
        if (auto url = check_url(*patch.thumbnail_url); !url) return shell::unexpected(url.error());
        // The patch's own string is stored once check_url accepts it.
        meta->thumbnail_url = patch.thumbnail_url;
    }
    if (patch.file_url) {
        if (auto url = check_url(*patch.file_url); !url) return shell::unexpected(url.error());
        meta->file_url = patch.file_url;
    }
    if (auto written = write_meta(folder, *meta); !written) return shell::unexpected(written.error());
    // The answer is reloaded from disk; when load_game refuses the folder (for example no regular
    // game.swf) the new record is already written but the answer is "not-found".
    auto entry = load_game(app, folder);
    if (!entry) return shell::unexpected(std::string("not-found"));
    return std::move(*entry);
}

std::uint64_t dir_size(const fs::path& path) {
    std::uint64_t total = 0;
    // A folder whose listing fails counts what it listed before.
    (void)shell::file_io::walk_folder(path, [&](const shell::file_io::FolderEntry& entry) {
        // Links are not followed: a link counts the length of the path it holds.
        std::error_code entry_ec;
        if (entry.type == fs::file_type::directory) {
            // Recursion, one walk per subfolder; its errors are ignored like this walk's.
            total += dir_size(entry.path);
        } else if (entry.type == fs::file_type::symlink) {
            // Example: a 10-byte file beside a link holding "game.swf" totals 10 + 8 = 18. Other
            // file types add nothing.
            total += fs::read_symlink(entry.path, entry_ec).native().size();
        } else if (entry.type == fs::file_type::regular) {
            const auto size = fs::file_size(entry.path, entry_ec);
            // A file whose size cannot be read adds nothing rather than failing the total.
            if (!entry_ec) total += size;
        }
        return true;
    });
    return total;
}

shell::Result<std::uint64_t, std::string> library_usage(const std::string& path) {
    // The folder itself must be listable (a walk that stops at the first entry tells).
    auto listed =
        shell::file_io::walk_folder(fs::path(path), [](const shell::file_io::FolderEntry&) { return false; });
    // An empty folder lists without error, so it reaches dir_size and answers 0.
    if (!listed && listed.error().code == std::errc::no_such_file_or_directory)
        return shell::unexpected(std::string("not-found"));
    if (!listed) return shell::unexpected(listed.error().code.message());
    return dir_size(fs::path(path));
}

shell::Result<void, std::string> open_library_folder(shell::AppHandle& app, const std::string& path) {
    std::error_code ec;
    // An existing folder is not an error here; only a failure to create one stops the command.
    fs::create_directories(fs::path(path), ec);
    if (ec) return shell::unexpected(ec.message());
    return app.open_path(fs::path(path));
}

}  // namespace tevrasol::library
