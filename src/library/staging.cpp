#include "src/library/staging.hpp"

#include <thread>
#include <utility>

#include "shell/core/platform/file_io.hpp"
#include "shell/core/platform/file_io_platform.hpp"
#include "src/library/ids.hpp"

namespace tevrasol::library {
namespace fs = std::filesystem;
namespace platform = shell::file_io::platform;
using shell::file_io::Handle;

namespace {

std::string_view kind_suffix(HiddenKind kind) {
    switch (kind) {
        case HiddenKind::Part:
            return ".part";
        case HiddenKind::Old:
            return ".old";
        case HiddenKind::New:
            return ".new";
        case HiddenKind::Del:
            return ".del";
    }
    return ".del";
}

}  // namespace

fs::path hidden_sibling(const fs::path& path, HiddenKind kind) {
    const std::string name = path.filename().string();
    const auto hidden = parse_hidden_name(name);
    const std::string base = hidden ? hidden->id : name;
    return path.parent_path() / hidden_name(base, kind);
}

std::string hidden_name(std::string_view id, HiddenKind kind) {
    // Appended rather than `"." + std::string(id)`, which GCC 12 at -O3 reports as a false
    // -Wrestrict overlap.
    std::string out;
    out.reserve(1 + id.size() + kind_suffix(kind).size());
    out += '.';
    out += id;
    out += kind_suffix(kind);
    return out;
}

std::optional<HiddenName> parse_hidden_name(std::string_view name) {
    if (!name.starts_with('.')) return std::nullopt;
    for (const HiddenKind kind : {HiddenKind::Part, HiddenKind::Old, HiddenKind::New, HiddenKind::Del}) {
        const std::string_view suffix = kind_suffix(kind);
        if (name.size() <= suffix.size() + 1 || !name.ends_with(suffix)) continue;
        const std::string id(name.substr(1, name.size() - 1 - suffix.size()));
        if (!is_valid_id(id)) return std::nullopt;
        return HiddenName{id, kind};
    }
    return std::nullopt;
}

shell::Result<void, std::error_code> dispose_dir(const fs::path& folder) {
    std::error_code ec;
    const fs::path trash = hidden_sibling(folder, HiddenKind::Del);
    if (trash != folder) {
        if (fs::symlink_status(folder, ec).type() == fs::file_type::not_found) return {};
        // An older deletion that a kill cut short; a foreign folder of that name stays, and so
        // does this one then.
        if (fs::symlink_status(trash, ec).type() != fs::file_type::not_found && !remove_own_dir(trash))
            return shell::unexpected(std::make_error_code(std::errc::file_exists));
        const bool was_marked = is_marked_dir(folder);
        if (auto marked = mark_dir(folder); !marked) return marked;
        fs::rename(folder, trash, ec);
        if (ec) {
            if (!was_marked) unmark_dir(folder);
            if (ec == std::errc::no_such_file_or_directory) return {};
            return shell::unexpected(ec);
        }
    }
    return remove_own_dir(trash);
}

// ---- the program's own folders ----

namespace {

// Everything in `folder` but the mark.
std::error_code remove_content(const fs::path& folder) {
    std::error_code rm;
    auto listed = shell::file_io::walk_folder(folder, [&](const shell::file_io::FolderEntry& entry) {
        if (entry.path.filename() != kStagingMark) fs::remove_all(entry.path, rm);
        return !rm;
    });
    if (rm) return rm;
    return listed ? std::error_code() : listed.error().code;
}

}  // namespace

shell::Result<void, std::error_code> mark_dir(const fs::path& folder) {
    Handle dir;
    if (auto ec = platform::open_folder(folder, dir)) return shell::unexpected(ec);
    if (auto ec = platform::create_file_in(dir.get(), kStagingMark)) return shell::unexpected(ec);
    return {};
}

void unmark_dir(const fs::path& folder) {
    (void)platform::remove_file(folder / kStagingMark);
}

bool is_marked_dir(const fs::path& folder) {
    Handle dir;
    return !platform::open_folder(folder, dir) && platform::has_file_in(dir.get(), kStagingMark);
}

shell::Result<void, std::error_code> remove_own_dir(const fs::path& folder) {
    {
        Handle dir;
        if (auto ec = platform::open_folder(folder, dir))
            return ec == std::errc::no_such_file_or_directory ? shell::Result<void, std::error_code>{}
                                                              : shell::unexpected(ec);
        if (!platform::has_file_in(dir.get(), kStagingMark)) {
            // Only an empty one goes (the platform refuses any other): a kill before its mark
            // left it.
            if (!platform::remove_folder(folder)) return {};
            return shell::unexpected(std::make_error_code(std::errc::operation_not_permitted));
        }
    }
    if (auto ec = remove_content(folder)) return shell::unexpected(ec);
    // The mark goes last: up to here a kill leaves a marked folder, from here an empty one.
    unmark_dir(folder);
    if (auto ec = platform::remove_folder(folder); ec && ec != std::errc::no_such_file_or_directory)
        return shell::unexpected(ec);
    return {};
}

// ---- file operations ----

shell::Result<void, std::error_code> copy_file_flushed(const fs::path& source, const fs::path& target,
                                                       bool replace) {
    if (auto ec = platform::copy_file(source, target, replace)) return shell::unexpected(ec);
    return {};
}

shell::Result<void, std::error_code> rename_no_replace(const fs::path& from, const fs::path& to) {
    if (auto ec = platform::rename_no_replace(from, to)) return shell::unexpected(ec);
    return {};
}

std::error_code can_give_up(const fs::path& folder, bool with_content, fs::path& refusing) {
    const fs::path parent = folder.parent_path().empty() ? fs::path(".") : folder.parent_path();
    refusing = parent;
    if (auto ec = platform::check_writable_folder(parent)) return ec;
    refusing = folder;
    if (!platform::may_take_out(parent, folder))
        return std::make_error_code(std::errc::operation_not_permitted);
    // A folder renamed into another folder has its ".." entry rewritten: it must be writable.
    if (auto ec = platform::check_writable_folder(folder)) return ec;
    if (!with_content) return {};
    std::error_code denied;
    auto listed = shell::file_io::walk_folder(
        folder,
        [&](const shell::file_io::FolderEntry& entry) {
            if (entry.type != fs::file_type::directory) return true;
            denied = platform::check_writable_folder(entry.path);
            if (denied) refusing = entry.path;
            return !denied;
        },
        true);
    if (denied) return denied;
    return listed ? std::error_code() : listed.error().code;
}

bool same_volume(const fs::path& a, const fs::path& b) {
    return platform::same_volume(a, b);
}

void sync_dir(const fs::path& folder) {
    platform::sync_folder(folder);
}

// ---- StagingDir ----

shell::Result<StagingDir, std::error_code> StagingDir::claim(const fs::path& path) {
    bool made_once = false;  // then a lock held by someone else is a sweep that deletes it
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::error_code made;
        const bool fresh = fs::create_directory(path, made);
        if (made && made != std::errc::file_exists) return shell::unexpected(made);
        if (!fresh) {
            std::error_code type_ec;
            if (fs::symlink_status(path, type_ec).type() != fs::file_type::directory && !type_ec)
                return shell::unexpected(std::make_error_code(std::errc::file_exists));
        }
        made_once = made_once || fresh;
        Handle folder;
        if (auto ec = platform::lock_folder(path, folder)) {
            // A sweep took it between the two calls.
            if (ec == std::errc::no_such_file_or_directory) continue;
            if (ec == std::errc::device_or_resource_busy) {
                if (!made_once) return shell::unexpected(ec);
                // A sweep holds it a moment before deleting it.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            return shell::unexpected(ec);
        }
        // A sweep may have deleted the folder between its creation and the lock: the lock
        // must sit on the folder that the path names now.
        if (!platform::names_open_file(path, folder.get())) continue;
        if (!fresh) {
            // Left behind by a builder that was killed: start empty. A folder of that name
            // that the program did not make is not touched.
            if (platform::has_file_in(folder.get(), kStagingMark)) {
                if (auto ec = remove_content(path)) return shell::unexpected(ec);
            } else if (std::error_code ec; !fs::is_empty(path, ec) || ec) {
                return shell::unexpected(std::make_error_code(std::errc::file_exists));
            }
        }
        if (auto ec = platform::create_file_in(folder.get(), kStagingMark)) {
            if (fresh) (void)platform::remove_folder(path);
            return shell::unexpected(ec);
        }
        return StagingDir(path, std::move(folder));
    }
    return shell::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
}

StagingDir::StagingDir(StagingDir&& other) noexcept = default;

StagingDir::~StagingDir() {
    // The folder goes while it is still locked; the lock goes with the handle after it.
    if (folder_.is_open() && !committed_) (void)remove_own_dir(path_);
}

shell::Result<void, std::error_code> StagingDir::commit(const fs::path& target) {
    if (auto ec = platform::flush_folder(folder_.get()); ec && ec != std::errc::invalid_argument)
        return shell::unexpected(ec);
    if (auto renamed = rename_no_replace(path_, target); !renamed) return renamed;
    committed_ = true;
    unmark_dir(target);
    sync_dir(target.parent_path());
    return {};
}

std::optional<FolderLock> FolderLock::try_take(const fs::path& folder) {
    Handle locked;
    if (platform::lock_folder(folder, locked)) return std::nullopt;
    return FolderLock(std::move(locked));
}

FolderLock::FolderLock(FolderLock&& other) noexcept = default;
FolderLock::~FolderLock() = default;

// ---- LibraryLock ----

shell::Result<LibraryLock, std::error_code> LibraryLock::take(const fs::path& dir,
                                                              std::chrono::milliseconds wait,
                                                              const std::function<bool()>& keep_waiting) {
    const fs::path file = dir / kLibraryLockName;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        Handle lock;
        if (platform::open_lock_file(file, lock))
            return LibraryLock(fs::path(), Handle());  // no lock file can be made here
        if (auto ec = platform::try_lock(lock.get())) {
            // A file system without locks: the changes go unserialised there.
            if (ec != std::errc::device_or_resource_busy) return LibraryLock(file, std::move(lock));
            if (std::chrono::steady_clock::now() >= deadline || (keep_waiting && !keep_waiting()))
                return shell::unexpected(ec);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The holder before deletes the file as it lets go: the lock counts only on the file
        // that the name still gives.
        if (platform::names_open_file(file, lock.get())) return LibraryLock(file, std::move(lock));
    }
}

std::optional<LibraryLock> LibraryLock::try_take(const fs::path& dir) {
    auto lock = take(dir, std::chrono::milliseconds(0));
    if (!lock) return std::nullopt;
    return std::move(*lock);
}

LibraryLock::LibraryLock(LibraryLock&& other) noexcept = default;

LibraryLock::~LibraryLock() {
    // The file goes before the lock on it.
    if (lock_.is_open()) (void)platform::remove_file(file_);
}

}  // namespace tevrasol::library
