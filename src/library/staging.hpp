#pragma once
// The hidden names that folders of the library carry while a change is under way, and the
// file operations that make such a change survive a kill.
//
// Every change that builds a game folder (download, import, a move to another file system)
// builds it under a hidden name ".{id}.{kind}", makes it complete and flushed, then renames it
// into place; a game folder that goes away is first renamed to ".{id}.del". A kill at any
// moment therefore leaves only hidden folders beside complete games, and the library's sweep
// (sweep.hpp) knows what to do with each kind.
//
// A hidden name alone proves nothing (the user may keep a ".notes.new" of their own): every
// folder the program puts under a hidden name carries the mark file kStagingMark, written
// before anything else goes in (a new folder) or before it is renamed (a game folder set
// aside). Only a marked folder, or an empty one (what a kill between the folder's creation and
// its mark leaves), is ever deleted or taken over. A marked folder is deleted mark last, so a
// kill part-way leaves it marked or empty.
//
// The changes to one library folder are serialised by LibraryLock, across processes.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "shell/core/base/result.hpp"
#include "shell/core/platform/handle.hpp"

namespace tevrasol::library {

// Copies one file (links followed; it must be a regular file) to `target`, created or
// truncated with the source's permission bits, and flushes it to disk. The error is the one
// the system reported ("No space left on device", not a generic input/output error). Without
// `replace`, a file that exists at `target` is left alone (file_exists).
shell::Result<void, std::error_code> copy_file_flushed(const std::filesystem::path& source,
                                                       const std::filesystem::path& target,
                                                       bool replace = true);

// Renames `from` to `to` only when nothing exists at `to` (file_exists otherwise), also for
// folders, which a plain rename would put in place of an empty folder.
shell::Result<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

// Whether this process can take the folder `folder` out of its parent: the parent takes a
// rename or a deletion, the folder itself can be renamed into another folder, and, with
// `with_content`, every folder inside can be emptied (a copy that is to replace it could then
// be followed by its deletion). On refusal the error and, in
// `refusing`, the folder that refuses.
std::error_code can_give_up(const std::filesystem::path& folder, bool with_content,
                            std::filesystem::path& refusing);

// Whether both paths lie on one file system (a rename between them can work). False when
// either cannot be inspected.
bool same_volume(const std::filesystem::path& a, const std::filesystem::path& b);

// Flushes a folder's entries (new names, renames) to disk. Errors are ignored: some file
// systems cannot flush folders.
void sync_dir(const std::filesystem::path& folder);

// ---- hidden names ----

enum class HiddenKind {
    Part,  // ".{id}.part": staging folder of a download, owned by its entry in DownloadState
    Old,   // ".{id}.old": the game a download replaces, held aside until the new one stands
    New,   // ".{id}.new": a game being copied in (import, move); locked while it is built
    Del,   // ".{id}.del": a folder being deleted; never worth keeping
};

// The mark file inside every folder that the program put under a hidden name.
inline constexpr std::string_view kStagingMark = ".tevrasol-staging";

// Writes the mark into `folder` (nothing when it is there already).
shell::Result<void, std::error_code> mark_dir(const std::filesystem::path& folder);
// Removes the mark from a folder that is a game again; errors are ignored.
void unmark_dir(const std::filesystem::path& folder);
// Whether `folder` carries the mark (a regular file, not a link).
bool is_marked_dir(const std::filesystem::path& folder);
// Deletes `folder` when it is the program's own: a marked folder with everything in it (the
// mark last), an empty folder as it is. Anything else stays (operation_not_permitted).
shell::Result<void, std::error_code> remove_own_dir(const std::filesystem::path& folder);

struct HiddenName {
    std::string id;
    HiddenKind kind;
};

// ".{id}.{kind}" for a valid id.
std::string hidden_name(std::string_view id, HiddenKind kind);
// The path of kind `kind` beside the folder `path`: ".{id}.{kind}", where id is the folder's
// name, or the id inside it when the folder already has a hidden name.
std::filesystem::path hidden_sibling(const std::filesystem::path& path, HiddenKind kind);
// The id and kind of a hidden name; nothing for other names (also when the id is invalid).
std::optional<HiddenName> parse_hidden_name(std::string_view name);

// A folder being built under a hidden name. While this object lives the folder is locked,
// and the sweep of any process leaves it alone; a kill releases the lock. Unless committed,
// the folder is deleted when the object goes.
class StagingDir {
public:
    // Creates the folder `path` (its parent must exist) and marks it. A leftover folder of that
    // name that nobody holds is emptied and taken over when it is marked or empty; one that is
    // held gives device_or_resource_busy, any other folder or file of that name file_exists
    // (it is not the program's: it stays as it is).
    static shell::Result<StagingDir, std::error_code> claim(const std::filesystem::path& path);

    StagingDir(StagingDir&& other) noexcept;
    StagingDir& operator=(StagingDir&&) = delete;
    ~StagingDir();

    const std::filesystem::path& path() const { return path_; }

    // Flushes the folder and renames it to `target`, which must not exist; then takes the mark
    // out and flushes the parent folder. The caller has flushed the files inside.
    shell::Result<void, std::error_code> commit(const std::filesystem::path& target);

private:
    StagingDir(std::filesystem::path path, shell::file_io::Handle folder)
        : path_(std::move(path)), folder_(std::move(folder)) {}
    std::filesystem::path path_;
    shell::file_io::Handle folder_;  // open and locked while the object lives
    bool committed_ = false;
};

// Takes the lock of a hidden folder that its builder left behind. Nothing when the folder is
// held (its builder is still at work) or cannot be opened. The lock is released when the
// returned handle goes.
class FolderLock {
public:
    static std::optional<FolderLock> try_take(const std::filesystem::path& folder);
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&&) = delete;
    ~FolderLock();

private:
    explicit FolderLock(shell::file_io::Handle folder) : folder_(std::move(folder)) {}
    shell::file_io::Handle folder_;
};

// Deletes `folder` (a game folder or a hidden folder) so that a kill part-way never leaves a
// half-deleted folder under a name that counts: it is marked and renamed to its ".{id}.del"
// name first (an older deletion of that name goes first), then deleted with its content.
// When it cannot be marked or renamed (a folder the user cannot write) nothing is deleted and
// the error is answered; a folder that is gone already is no error.
shell::Result<void, std::error_code> dispose_dir(const std::filesystem::path& folder);

// The name of the lock file in a library folder; it exists only while a change holds it (or
// after a kill, until the next listing).
inline constexpr std::string_view kLibraryLockName = ".tevrasol.lock";
// How long a command waits for a library that another change holds before it answers "busy".
inline constexpr std::chrono::milliseconds kLibraryLockWait{5000};

// The lock of one library folder, taken by every command that changes what the folder holds
// (download, import, move, remove, update), in this process and in others (a lock file
// in the folder that the holder keeps locked). The listing's sweep takes it only when it is free.
// Released (and the lock file deleted) when the object goes.
class LibraryLock {
public:
    // Waits up to `wait` (while `keep_waiting` answers true) for the lock of `dir`;
    // device_or_resource_busy when it stays held. A folder that cannot hold a lock file
    // (missing, read-only, not writable by this user) gives a lock that holds nothing: this
    // process can change nothing in it either.
    static shell::Result<LibraryLock, std::error_code> take(const std::filesystem::path& dir,
                                                            std::chrono::milliseconds wait = kLibraryLockWait,
                                                            const std::function<bool()>& keep_waiting = {});
    // The lock when it is free at once; nothing when another change holds it.
    static std::optional<LibraryLock> try_take(const std::filesystem::path& dir);

    LibraryLock(LibraryLock&& other) noexcept;
    LibraryLock& operator=(LibraryLock&&) = delete;
    ~LibraryLock();

private:
    LibraryLock(std::filesystem::path file, shell::file_io::Handle lock)
        : file_(std::move(file)), lock_(std::move(lock)) {}
    std::filesystem::path file_;
    shell::file_io::Handle lock_;
};

}  // namespace tevrasol::library
