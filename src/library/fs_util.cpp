#include "src/library/fs_util.hpp"

#include "shell/core/platform/file_io.hpp"
#include "src/library/staging.hpp"

namespace tevrasol::library {
namespace fs = std::filesystem;

namespace {

struct CopyMode {
    // Every file and folder is created new: a name that exists already (on a file system
    // that folds letter case, a name differing only in case) stops the copy.
    bool exclusive = false;
    // A link that names no regular file is made again as a link instead of being copied.
    bool links_as_links = false;
};

// Copies the content of `source` into `target`; a failure names the entry (relative to
// `root`) that it stopped at.
shell::Result<void, MoveError> copy_tree(const fs::path& source, const fs::path& target, const fs::path& root,
                                         CopyMode mode) {
    auto failed = [&](std::error_code code, std::string_view step, const fs::path& at) {
        return shell::unexpected(MoveError{{code, std::string(step), at.lexically_relative(root)}, false});
    };
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return failed(ec, "cannot create folder", source);
    shell::Result<void, MoveError> copied;
    auto listed = shell::file_io::walk_folder(source, [&](const shell::file_io::FolderEntry& entry) {
        // A game's own staging mark (left by a kill just before it was taken out) stays behind:
        // the copy's folder carries a mark of its own.
        if (source == root && entry.path.filename() == kStagingMark) return true;
        const fs::path to = target / entry.path.filename();
        if (entry.type_error) {
            // An entry that cannot be inspected is skipped, but never by a move, which deletes
            // the source afterwards.
            if (mode.exclusive) copied = failed(entry.type_error, "cannot inspect", entry.path);
            return !mode.exclusive;
        }
        std::error_code type_ec;
        if (entry.type == fs::file_type::directory) {
            if (mode.exclusive && (!fs::create_directory(to, ec) || ec))
                copied = failed(ec ? ec : std::make_error_code(std::errc::file_exists),
                                "cannot create folder", entry.path);
            else
                copied = copy_tree(entry.path, to, root, mode);
        } else if (entry.type == fs::file_type::symlink && mode.links_as_links &&
                   !fs::is_regular_file(entry.path, type_ec)) {
            const fs::path points_to = fs::read_symlink(entry.path, ec);
            if (!ec) fs::create_symlink(points_to, to, ec);
            if (ec) copied = failed(ec, "cannot copy link", entry.path);
        } else if (auto r = copy_file_flushed(entry.path, to, !mode.exclusive); !r) {
            copied = failed(r.error(), "cannot copy", entry.path);
        }
        return copied.has_value();
    });
    if (!copied) return copied;
    if (!listed) return failed(listed.error().code, listed.error().what, listed.error().path);
    sync_dir(target);
    return {};
}

// True when `inner` is `outer` or lies inside it, after resolving links.
bool lies_within(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(outer, ec);
    if (ec) return false;
    const fs::path b = fs::weakly_canonical(inner, ec);
    if (ec) return false;
    auto ai = a.begin();
    auto bi = b.begin();
    for (; ai != a.end(); ++ai, ++bi) {
        if (ai->empty() && std::next(ai) == a.end()) break;  // trailing separator
        if (bi == b.end() || *ai != *bi) return false;
    }
    return true;
}

}  // namespace

shell::Result<void, std::error_code> copy_dir_all(const fs::path& source, const fs::path& target) {
    if (lies_within(target, source))
        return shell::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (auto copied = copy_tree(source, target, source, CopyMode{}); !copied)
        return shell::unexpected(copied.error().code);
    return {};
}

shell::Result<void, std::error_code> move_dir(const fs::path& source, const fs::path& target) {
    if (auto moved = move_game_dir(source, target); !moved) return shell::unexpected(moved.error().code);
    return {};
}

shell::Result<void, MoveError> move_game_dir(const fs::path& source, const fs::path& target) {
    auto failed = [](std::error_code code, std::string_view step, bool placed = false) {
        return shell::unexpected(MoveError{{code, std::string(step), {}}, placed});
    };
    auto renamed = rename_no_replace(source, target);
    if (renamed) {
        sync_dir(target.parent_path());
        if (source.parent_path() != target.parent_path()) sync_dir(source.parent_path());
        return {};
    }
    if (renamed.error() == std::errc::file_exists || renamed.error() == std::errc::directory_not_empty)
        return failed(renamed.error(), "cannot rename");
    if (lies_within(target, source))
        return failed(std::make_error_code(std::errc::invalid_argument), "cannot move into itself");

    auto staging = StagingDir::claim(hidden_sibling(target, HiddenKind::New));
    if (!staging) return failed(staging.error(), "cannot create folder");
    if (auto copied = copy_tree(source, staging->path(), source, CopyMode{true, true}); !copied)
        return copied;
    if (auto placed = staging->commit(target); !placed) return failed(placed.error(), "cannot put in place");
    if (auto gone = dispose_dir(source); !gone) return failed(gone.error(), "cannot remove", true);
    return {};
}

}  // namespace tevrasol::library
