#pragma once
// Whole-file reading and writing, the one way the program touches the files it keeps.
//
// - Reading opens regular files only, and never blocks on opening: a pipe, device or socket
//   is refused (Errc::not_regular_file) without being opened for I/O, a folder with the
//   platform's "is a directory" error. Reads can be capped (Errc::too_large).
// - Writing builds the new content in a temporary file beside the target, flushes it to
//   disk and renames it over the target, so a crash leaves the old or the new file, never a
//   mix. The saves export may fall back to writing in place (see WriteOptions).
// - Temporary files have names only this program makes: ".<target>.tevrasol-<pid>-<8 hex>.tmp",
//   or "..tevrasol-<pid>-<8 hex>.tmp" where the target's name is too long for that.
//   One that a killed process left behind is removed at the next write of the same target
//   (and by the start-up sweeps that call remove_stale_temps_in); the temporary file of a
//   process that still runs is never touched.
//
// Bytes go through unchanged (no text-mode translation on any platform). Platform calls live
// in posix/file_io.cpp and win32/file_io.cpp; this header and file_io.cpp are portable.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "shell/core/base/result.hpp"
#include "shell/core/platform/handle.hpp"

namespace shell::file_io {

// Errors of this module that the platform has no code for.
enum class Errc {
    not_regular_file = 1,  // "not a regular file"
    too_large,             // "larger than the allowed size"
};
const std::error_category& file_io_category();
std::error_code make_error_code(Errc e);

}  // namespace shell::file_io

template <>
struct std::is_error_code_enum<shell::file_io::Errc> : std::true_type {};

namespace shell::file_io {

// The error of a file operation, of this module and of the program's own file operations
// built on it: the system's error, the step that failed and the path it worked on. A caller
// adds to it (a step of its own, the path) rather than flattening it into text; the text is
// made once, where a command answers it.
struct Error {
    std::error_code code;        // code.message() is the display text of what went wrong
    std::string what;            // the failed step: "cannot open", "cannot replace", ...
    std::filesystem::path path;  // the file that step worked on
    // "<what> <path>: <message>", leaving out an empty step or path (the path as UTF-8 text).
    std::string text() const;
};

template <class T = void>
using Res = Result<T, Error>;

// A regular file opened for reading.
class Reader {
public:
    static Res<Reader> open(const std::filesystem::path& file);
    Reader(Reader&& other) noexcept;
    Reader& operator=(Reader&& other) noexcept;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();

    // The size when it was opened.
    std::uint64_t size() const { return size_; }
    // The regular file `name` directly inside `folder`, where neither is a symbolic link:
    // a linked folder gives the platform's error for it, a linked file Errc::not_regular_file.
    // Opening never follows a link out of `folder`.
    static Res<Reader> open_in(const std::filesystem::path& folder, std::string_view name);

    // An open file of the caller's, opened for reading by the caller's own rules (a regular
    // file of `size` bytes); the reader closes it. `path` names it in errors.
    static Reader adopt(NativeFile file, std::filesystem::path path, std::uint64_t size);

    // Up to buffer.size() bytes; 0 at the end of the file.
    Res<std::size_t> read(std::span<char> buffer);
    // The rest of the file into `out`, reusing its storage. More than `max_bytes` fails with
    // Errc::too_large, also when the file grew past it after it was opened.
    Res<void> read_to_end(std::string& out, std::uint64_t max_bytes = UINT64_MAX);
    // Gives the open file up: the caller closes it. The reader is closed afterwards.
    NativeFile release();

private:
    Reader(Handle file, std::filesystem::path path, std::uint64_t size);
    Handle file_;
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
};

// A file written from start to end where it stands: created, or emptied when it exists
// (only a regular file is taken). Not atomic: for files inside a folder that is itself put in
// place once complete, such as a download's staging folder.
class Output {
public:
    // `create_mode`: permission bits of a new file before the process's mask (ignored on
    // Windows).
    static Res<Output> create(const std::filesystem::path& file, unsigned create_mode = 0666);
    Output(Output&& other) noexcept;
    Output& operator=(Output&& other) noexcept;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();

    Res<void> write(std::string_view bytes);
    // Flushes to disk (a file system that cannot flush is no error) and closes.
    Res<void> finish();

private:
    Output(Handle file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}
    Handle file_;
    std::filesystem::path path_;
};

// The whole content of a regular file, links followed. With `max_bytes`, a larger file
// (by its size, or by what could be read) fails with Errc::too_large.
Res<std::string> read_file(const std::filesystem::path& file,
                           std::optional<std::uint64_t> max_bytes = std::nullopt);

// read_file for the regular file `name` inside `folder`, opened as Reader::open_in does (no
// link followed, neither the folder nor the file).
Res<std::string> read_file_in(const std::filesystem::path& folder, std::string_view name,
                              std::optional<std::uint64_t> max_bytes = std::nullopt);

struct WriteOptions {
    // Permission bits of the new file (ignored on Windows). Unset: an existing target's bits
    // are kept, a new file gets the platform's default.
    std::optional<unsigned> mode;
    // Creates the target's missing parent folders.
    bool create_folders = false;
    // A target that is a symbolic link: replace the file it names, not the link.
    bool follow_link = false;
    // Writes into the existing file itself where a rename would lose something or is
    // refused: the file has other hard links, an owner or group that the new file cannot be
    // given, or the folder allows no new file or no rename. Such a write is not atomic, but
    // the room for the new content is reserved before the first byte is overwritten, so a
    // full disk leaves the old content whole.
    bool in_place_fallback = false;
};

// The new content of `target`, written to a temporary file beside it (or, after the
// in-place fallback, to the target itself). Dropping it before commit() removes the
// temporary file and leaves the target as it was.
class Writer {
public:
    static Res<Writer> begin(const std::filesystem::path& target, const WriteOptions& options = {});
    Writer(Writer&& other) noexcept;
    Writer& operator=(Writer&& other) noexcept;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();

    // Makes room for `size` bytes in all before they are written: a full disk fails here,
    // while an existing file written in place is still whole.
    Res<void> reserve(std::uint64_t size);
    Res<void> write(std::string_view bytes);
    // Flushes to disk, closes and renames over the target (in place: cuts the file to what
    // was written).
    Res<void> commit();

    // The file being written: the temporary file, or the target when writing in place.
    const std::filesystem::path& path() const { return path_; }
    bool in_place() const { return in_place_; }

private:
    Writer() = default;
    void abandon();
    Handle file_;
    std::filesystem::path target_;
    std::filesystem::path path_;
    bool in_place_ = false;
    bool fallback_ = false;  // a refused rename may still fall back to an in-place write
    std::uint64_t written_ = 0;
};

// Replaces the whole content of `target` with `bytes` (Writer::begin, write, commit).
Res<void> replace_file(const std::filesystem::path& target, std::string_view bytes,
                       const WriteOptions& options = {});

// ---- listing folders ----------------------------------------------------------------------

// One entry of a folder listing.
struct FolderEntry {
    std::filesystem::path path;  // the listed folder joined with the entry's name
    // The entry's own type (a link is file_type::symlink, never what it names); file_type::none
    // when it could not be inspected, with the reason in `type_error`.
    std::filesystem::file_type type = std::filesystem::file_type::none;
    std::error_code type_error;
};

// Visits the entries of `folder` ("." and ".." never) in the order the platform lists them,
// until `visit` answers false. With `recursive`, every real sub-folder (not a link to one) is
// entered right after it was visited, to any depth. Links are never followed.
// A listing that fails (the folder cannot be opened, or reading it fails part-way) ends the
// walk with its error: "cannot list" and the folder that failed, after the entries visited
// so far. Stopping through `visit` is no error.
Res<void> walk_folder(const std::filesystem::path& folder,
                      const std::function<bool(const FolderEntry&)>& visit, bool recursive = false);

// ---- temporary names ----------------------------------------------------------------------

// A fresh temporary name for a file named `target_name`, in this process; an empty name gives
// the short form, which fits beside a file of any name.
std::string temp_name(std::string_view target_name);

struct TempName {
    std::string_view target;  // the name of the file it was to replace
    std::uint64_t pid = 0;    // the process that made it
};
// The parts of a name made by temp_name, or nullopt for any other name.
std::optional<TempName> parse_temp_name(std::string_view name);

// A temporary name whose process no longer runs (so nothing will finish or remove it).
bool is_stale_temp(std::string_view name);

// Removes the stale temporary files of `target` from its folder; how many were removed.
std::size_t remove_stale_temps(const std::filesystem::path& target);
// Removes every stale temporary file directly inside `folder`; how many were removed.
std::size_t remove_stale_temps_in(const std::filesystem::path& folder);

}  // namespace shell::file_io
