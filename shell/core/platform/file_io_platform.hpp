#pragma once
// The platform calls behind file_io, and the folder calls (copies, renames that never
// replace, folder locks and flushes) that a change on disk which must survive a kill is built
// from: one implementation per platform (posix/file_io.cpp, win32/file_io.cpp), chosen by the
// build. Errors are the platform's own codes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "shell/core/platform/file_io.hpp"

namespace shell::file_io::platform {

struct Info {
    bool exists = false;
    bool regular = false;
    bool directory = false;
    std::uint64_t size = 0;
    unsigned mode = 0;    // permission bits
    bool other_links = false;    // the file has other hard links
    bool foreign_owner = false;  // an owner or group other than this process's
};

// What `path` names, links followed. A missing path is no error (exists stays false).
std::error_code inspect(const std::filesystem::path& path, Info& info);

// Opens a regular file for reading without blocking on it; fills `size`. Anything else is
// refused with Errc::not_regular_file (a folder: the platform's "is a directory").
std::error_code open_read(const std::filesystem::path& path, Handle& file, std::uint64_t& size);
// open_read for `name` inside `folder`; neither may be a symbolic link (or other reparse
// point): a linked folder fails with the platform's error, a linked file with
// Errc::not_regular_file.
std::error_code open_read_in(const std::filesystem::path& folder, std::string_view name, Handle& file,
                             std::uint64_t& size);
// Bytes read into `buffer` (0 at the end).
std::error_code read(NativeFile file, char* buffer, std::size_t size, std::size_t& got);

// Creates `path`, which must not exist, for writing; with `mode`, its permission bits.
std::error_code create_new(const std::filesystem::path& path, const std::optional<unsigned>& mode,
                           Handle& file);
// Opens `path` for writing at its start, creating it when missing (permission bits
// `create_mode` before the process's mask) and, with `empty`, emptying it; refuses anything
// but a regular file without blocking on it.
std::error_code open_in_place(const std::filesystem::path& path, Handle& file, unsigned create_mode = 0666,
                              bool empty = true);
// Makes sure the disk holds room for `size` bytes of `file` before they are written, without
// changing a byte it holds now: a full disk fails here, with the file as it was.
std::error_code reserve(NativeFile file, std::uint64_t size);
// Cuts `file` to `size` bytes.
std::error_code truncate(NativeFile file, std::uint64_t size);
// Gives the new file `file` the owner and group of `target` where this process may; true
// when they then match (a rename of `file` over `target` keeps who owns it).
bool adopt_owner(NativeFile file, const std::filesystem::path& target);
std::error_code write_all(NativeFile file, std::string_view bytes);
std::error_code flush(NativeFile file);

// Renames `from` over `to`, replacing it.
std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

bool process_running(std::uint64_t pid);

// ---- folders, locks and copies: the steps of a change that must survive a kill ----------

// Copies one file (links followed; it must be a regular file: a folder gives is_a_directory,
// anything else not_supported) to `target`, created or emptied with the source's permission
// bits, and flushes it to disk. Without `replace`, a file at `target` fails with file_exists.
std::error_code copy_file(const std::filesystem::path& source, const std::filesystem::path& target,
                          bool replace);
// Renames `from` to `to` only when nothing exists at `to` (file_exists otherwise), also for
// folders, which a plain rename would put in place of an empty folder.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Flushes a folder's entries (new names, renames) to disk; errors are ignored (some file
// systems cannot flush folders).
void sync_folder(const std::filesystem::path& folder);
// Flushes the entries of the open folder `folder` to disk, with the platform's error.
std::error_code flush_folder(NativeFile folder);
// Removes the file (not a folder) `path`.
std::error_code remove_file(const std::filesystem::path& path);
// Removes the folder `path` when it is empty (any other folder is refused).
std::error_code remove_folder(const std::filesystem::path& path);

// Opens the folder `path` itself (a link to a folder is refused) for the calls below.
std::error_code open_folder(const std::filesystem::path& path, Handle& folder);
// Creates the empty file `name` in the open folder unless it is there; never through a link.
std::error_code create_file_in(NativeFile folder, std::string_view name);
// Whether `name` in the open folder is a regular file (not a link).
bool has_file_in(NativeFile folder, std::string_view name);

// open_folder, then the folder's exclusive lock without waiting: device_or_resource_busy while
// another handle holds it. The lock goes with the handle, and with the process.
std::error_code lock_folder(const std::filesystem::path& path, Handle& folder);
// Opens the lock file `path`, created when missing, never through a link; read only where it
// cannot be written (another user's file, a read-only file system).
std::error_code open_lock_file(const std::filesystem::path& path, Handle& file);
// The exclusive lock of an open file, without waiting: device_or_resource_busy while another
// handle holds it.
std::error_code try_lock(NativeFile file);
// Whether `path` (a link not followed) names the open file or folder `file` now.
bool names_open_file(const std::filesystem::path& path, NativeFile file);

// Why this process may not add, rename and delete entries in `folder`; nothing when it may.
std::error_code check_writable_folder(const std::filesystem::path& folder);
// False when `parent` lets only the owner of its entry `entry` (or of `parent`) take it out
// (the sticky bit) and this process is neither.
bool may_take_out(const std::filesystem::path& parent, const std::filesystem::path& entry);
// Whether both paths lie on one file system. False when either cannot be inspected.
bool same_volume(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace shell::file_io::platform
