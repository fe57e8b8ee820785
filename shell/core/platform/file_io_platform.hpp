#pragma once
// The platform calls behind file_io: one implementation per platform (posix/file_io.cpp,
// win32/file_io.cpp), chosen by the build. Errors are the platform's own codes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "shell/core/platform/file_io.hpp"

namespace shell::file_io::platform {

inline constexpr NativeFile kClosed = -1;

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
std::error_code open_read(const std::filesystem::path& path, NativeFile& file, std::uint64_t& size);
// open_read for `name` inside `folder`; neither may be a symbolic link (or other reparse
// point): a linked folder fails with the platform's error, a linked file with
// Errc::not_regular_file.
std::error_code open_read_in(const std::filesystem::path& folder, std::string_view name, NativeFile& file,
                             std::uint64_t& size);
// Bytes read into `buffer` (0 at the end).
std::error_code read(NativeFile file, char* buffer, std::size_t size, std::size_t& got);

// Creates `path`, which must not exist, for writing; with `mode`, its permission bits.
std::error_code create_new(const std::filesystem::path& path, const std::optional<unsigned>& mode,
                           NativeFile& file);
// Opens `path` for writing at its start, creating it when missing (permission bits
// `create_mode` before the process's mask) and, with `empty`, emptying it; refuses anything
// but a regular file without blocking on it.
std::error_code open_in_place(const std::filesystem::path& path, NativeFile& file,
                              unsigned create_mode = 0666, bool empty = true);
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
// Closes `file` and sets it to kClosed.
std::error_code close(NativeFile& file);

// Renames `from` over `to`, replacing it.
std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

std::uint64_t process_id();
bool process_running(std::uint64_t pid);

}  // namespace shell::file_io::platform
