// The Windows side of file_io. Not built by this Linux build and not tested here: it is kept
// compiling with the mingw-w64 cross compiler and is a thin first version (no owner check,
// permission bits ignored). The POSIX side is posix/file_io.cpp.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <string>

#include "shell/core/platform/file_io_platform.hpp"

namespace shell::file_io {

// Whatever release() gives up is closed here once. A value equal to INVALID_HANDLE_VALUE is
// reported as ERROR_INVALID_HANDLE without calling CloseHandle.
std::error_code Handle::close() {
    const HANDLE h = reinterpret_cast<HANDLE>(release());
    if (h == INVALID_HANDLE_VALUE) return {ERROR_INVALID_HANDLE, std::system_category()};
    if (!::CloseHandle(h)) return {static_cast<int>(::GetLastError()), std::system_category()};
    return {};
}

}  // namespace shell::file_io

namespace shell::file_io::platform {
namespace {

// Wraps GetLastError as a system_category code. Call it right after the failing Win32 call, before
// any other call can overwrite the thread's last error.
std::error_code last_error() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

// NativeFile holds the HANDLE value itself, so the conversion is a plain cast both ways (see
// owned).
HANDLE handle_of(NativeFile file) {
    return reinterpret_cast<HANDLE>(file);
}

// The owner of a handle that CreateFileW answered (INVALID_HANDLE_VALUE is a closed one).
Handle owned(HANDLE handle) {
    // Mapping the Win32 sentinel to kClosed lets callers test is_open() instead of comparing
    // against INVALID_HANDLE_VALUE.
    return Handle(handle == INVALID_HANDLE_VALUE ? Handle::kClosed : reinterpret_cast<NativeFile>(handle));
}

// Only files on disk: pipes, consoles and devices are refused.
std::error_code check_disk_file(HANDLE handle, std::uint64_t* size) {
    // Checked first, so a pipe or console is refused before any attribute query.
    if (::GetFileType(handle) != FILE_TYPE_DISK) return make_error_code(Errc::not_regular_file);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return last_error();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {ERROR_DIRECTORY, std::system_category()};
    // The 64-bit size joins the two halves: high 1 and low 5 give 4294967301.
    if (size != nullptr) *size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return {};
}

}  // namespace

// Fills Info from std::filesystem rather than from a handle. A missing path answers success with
// Info left at its defaults.
std::error_code inspect(const std::filesystem::path& path, Info& info) {
    info = Info{};
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // not_found is tested before `ec`, so a missing path answers success even when status also set
    // `ec`.
    if (status.type() == std::filesystem::file_type::not_found) return {};
    if (ec) return ec;
    info.exists = true;
    info.regular = status.type() == std::filesystem::file_type::regular;
    info.directory = status.type() == std::filesystem::file_type::directory;
    if (info.regular) {
        info.size = std::filesystem::file_size(path, ec);
        // `other_links` is true when the file has a second name, e.g. a hard link count of 2.
        info.other_links = std::filesystem::hard_link_count(path, ec) > 1;
    }
    return {};
}

std::error_code open_read(const std::filesystem::path& path, Handle& file, std::uint64_t& size) {
    // FILE_FLAG_OVERLAPPED would be needed to read a pipe without blocking; pipes are refused
    // right after opening, before any read.
    Handle opened = owned(
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!opened.is_open()) return last_error();
    // `file` and `size` are assigned only after the check passes. A refused file is closed when
    // `opened` goes out of scope.
    if (auto ec = check_disk_file(handle_of(opened.get()), &size)) return ec;
    file = std::move(opened);
    return {};
}

std::error_code open_read_in(const std::filesystem::path& folder, std::string_view name, Handle& file,
                             std::uint64_t& size) {
    // `name` is taken as UTF-8 bytes through u8string, so non-ASCII names convert to the wide path
    // correctly.
    const std::filesystem::path path =
        folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
    // The folder itself must not be a junction or symbolic link, and the file is opened with
    // FILE_FLAG_OPEN_REPARSE_POINT, so a link in its place is opened as the link rather than
    // followed.
    const DWORD folder_attributes = ::GetFileAttributesW(folder.c_str());
    if (folder_attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    if ((folder_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return {ERROR_CANT_ACCESS_FILE, std::system_category()};
    Handle opened = owned(::CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
        nullptr));
    if (!opened.is_open()) return last_error();
    const HANDLE h = handle_of(opened.get());
    FILE_ATTRIBUTE_TAG_INFO tag{};
    std::error_code ec;
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
        ec = last_error();
    } else if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ec = make_error_code(Errc::not_regular_file);
    } else {
        ec = check_disk_file(h, &size);
    }
    if (ec) return ec;
    file = std::move(opened);
    return {};
}

std::error_code read(NativeFile file, char* buffer, std::size_t size, std::size_t& got) {
    // ReadFile takes a DWORD count, so one call reads at most 1 GiB (0x40000000). A 3 GiB request
    // gets at most 1 GiB and the caller loops, as copy_file does. `got` of 0 means end of file.
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!::ReadFile(handle_of(file), buffer, chunk, &n, nullptr)) return last_error();
    got = n;
    return {};
}

// The permission argument is unnamed and unused. CREATE_NEW fails when the name exists, so
// creation and the existence test are one step.
std::error_code create_new(const std::filesystem::path& path, const std::optional<unsigned>&, Handle& file) {
    HANDLE h =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        // The portable code retries a taken name on this generic code.
        if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)
            return std::make_error_code(std::errc::file_exists);
        return {static_cast<int>(err), std::system_category()};
    }
    file = owned(h);
    return {};
}

// OPEN_ALWAYS creates a missing file and otherwise keeps its content; the mode argument is unused.
// With `empty`, SetEndOfFile at the fresh position 0 cuts the file to zero length.
std::error_code open_in_place(const std::filesystem::path& path, Handle& file, unsigned, bool empty) {
    Handle opened = owned(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!opened.is_open()) return last_error();
    const HANDLE h = handle_of(opened.get());
    std::error_code ec = check_disk_file(h, nullptr);
    if (!ec && empty && !::SetEndOfFile(h)) ec = last_error();
    if (ec) return ec;
    file = std::move(opened);
    return {};
}

namespace {

// Moves the end of `file` to `size`; the file position goes back to the start.
std::error_code set_end(NativeFile file, std::uint64_t size) {
    // Setting the pointer and then calling SetEndOfFile extends or cuts the file to exactly
    // `size`. The pointer is rewound even on failure, so later writes start at offset 0.
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    std::error_code ec;
    if (!::SetFilePointerEx(handle_of(file), at, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_of(file)))
        ec = last_error();
    at.QuadPart = 0;
    (void)::SetFilePointerEx(handle_of(file), at, nullptr, FILE_BEGIN);
    return ec;
}

}  // namespace

// Grows the file to `size` before writing and never shrinks it: a size at or under the current one
// returns at once.
std::error_code reserve(NativeFile file, std::uint64_t size) {
    LARGE_INTEGER old_size{};
    if (!::GetFileSizeEx(handle_of(file), &old_size)) return last_error();
    if (size <= static_cast<std::uint64_t>(old_size.QuadPart)) return {};
    // On failure the old end is put back, with that error dropped, so a partial growth does not
    // leave the file longer than it was.
    if (auto ec = set_end(file, size)) {
        (void)set_end(file, static_cast<std::uint64_t>(old_size.QuadPart));
        return ec;
    }
    return {};
}

std::error_code truncate(NativeFile file, std::uint64_t size) {
    // Called once everything is written: the position stays at the end.
    LARGE_INTEGER at{};
    // Cutting at `size` after writing drops any tail that reserve added: reserve 100, write 60,
    // truncate 60.
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(handle_of(file), at, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_of(file)))
        return last_error();
    return {};
}

// Always answers true: no owner is set on this side.
bool adopt_owner(NativeFile, const std::filesystem::path&) {
    return true;
}

// Loops because WriteFile takes a DWORD count and may write fewer bytes than asked; each pass
// writes at most 1 GiB.
std::error_code write_all(NativeFile file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD n = 0;
        if (!::WriteFile(handle_of(file), bytes.data(), chunk, &n, nullptr)) return last_error();
        // A successful zero-byte write would loop forever, so it is turned into ERROR_WRITE_FAULT.
        if (n == 0) return {ERROR_WRITE_FAULT, std::system_category()};
        bytes.remove_prefix(n);
    }
    return {};
}

std::error_code flush(NativeFile file) {
    // FlushFileBuffers writes the file's buffered data through to the device.
    if (!::FlushFileBuffers(handle_of(file))) return last_error();
    return {};
}

std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    // MOVEFILE_WRITE_THROUGH returns only once the move is on disk; MOVEFILE_REPLACE_EXISTING lets
    // it overwrite `to`.
    constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (::MoveFileExW(from.c_str(), to.c_str(), kFlags)) return {};
    const std::error_code refused = last_error();
    // Only access denial takes the move-aside path; any other error is returned as it is.
    if (refused.value() != ERROR_ACCESS_DENIED) return refused;
    // A running executable (or a file open without delete sharing) cannot be replaced, but it
    // can be renamed: move it aside under a temporary name of this process, which the stale
    // clean-up removes once this process has ended, then move the new file in.
    const std::u8string target = to.filename().u8string();
    const std::string aside_name =
        temp_name(std::string_view(reinterpret_cast<const char*>(target.data()), target.size()));
    const std::filesystem::path aside_path = to.parent_path() / std::filesystem::path(std::u8string_view(
        reinterpret_cast<const char8_t*>(aside_name.data()), aside_name.size()));
    // When `to` cannot be moved aside, the first refusal is returned, since that is why the
    // replace failed.
    if (!::MoveFileExW(to.c_str(), aside_path.c_str(), MOVEFILE_WRITE_THROUGH)) return refused;
    if (!::MoveFileExW(from.c_str(), to.c_str(), kFlags)) {
        const std::error_code failed = last_error();
        ::MoveFileExW(aside_path.c_str(), to.c_str(), kFlags);
        return failed;
    }
    return {};
}

bool process_running(std::uint64_t pid) {
    // Process ids are 32-bit DWORDs here, so 0 and values above 0xFFFFFFFF answer false without a
    // query.
    if (pid == 0 || pid > 0xFFFFFFFFu) return false;
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // A process that exists but denies the query counts as running. Any other failure to open,
    // such as an unused id, counts as gone.
    if (h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // An exited process can still be opened while others hold handles to it, so the exit code
    // decides. One that exited with 259 (STILL_ACTIVE) is counted as running.
    const bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    ::CloseHandle(h);
    return running;
}

// ---- folders, locks and copies ----------------------------------------------------------

namespace {

// The portable contention code that open_folder_for and try_lock answer when another holder is in
// the way.
std::error_code busy() {
    return std::make_error_code(std::errc::device_or_resource_busy);
}

// The path that an open file or folder has now.
std::filesystem::path path_of(NativeFile file) {
    // Starts with MAX_PATH characters. When the answer n does not fit, n is the size needed
    // including the terminator, so the buffer grows to n and the call repeats. A fitting n is the
    // length without the terminator. Zero means failure and yields an empty path.
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(handle_of(file), text.data(),
                                                    static_cast<DWORD>(text.size()), FILE_NAME_NORMALIZED);
        if (n == 0) return {};
        if (n < text.size()) {
            text.resize(n);
            return text;
        }
        text.resize(n);
    }
}

std::filesystem::path path_in(NativeFile folder, std::string_view name) {
    // The path comes from where the folder handle is now, so a renamed folder is still found;
    // `name` is taken as UTF-8.
    return path_of(folder) / std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// Opens the folder `path` itself (not a reparse point). A folder handle reads no content:
// its `access` decides only whom it shuts out (see lock_folder).
std::error_code open_folder_for(const std::filesystem::path& path, DWORD access, DWORD share,
                                Handle& folder) {
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all. FILE_FLAG_OPEN_REPARSE_POINT
    // opens a link itself, so the tag check below can refuse it.
    Handle opened = owned(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!opened.is_open()) {
        // A sharing violation means another handle holds the folder with sharing that excludes
        // this open, such as a lock_folder holder, so it is reported as busy.
        if (::GetLastError() == ERROR_SHARING_VIOLATION) return busy();
        return last_error();
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(handle_of(opened.get()), FileAttributeTagInfo, &tag, sizeof tag))
        return last_error();
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return {ERROR_CANT_ACCESS_FILE, std::system_category()};
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return {ERROR_DIRECTORY, std::system_category()};
    folder = std::move(opened);
    return {};
}

bool identity(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
    return ::GetFileInformationByHandle(h, &info) != 0;
}

}  // namespace

std::error_code copy_file(const std::filesystem::path& source, const std::filesystem::path& target,
                          bool replace) {
    // Copies in 128 KiB blocks (1 << 17 = 131072 bytes). `replace` picks CREATE_ALWAYS over
    // CREATE_NEW; without it, an existing target answers file_exists.
    const Handle in = owned(::CreateFileW(source.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!in.is_open()) return last_error();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!identity(handle_of(in.get()), info)) return last_error();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::make_error_code(std::errc::is_a_directory);
    // Sources that are not disk files, such as pipes, are refused as not_supported.
    if (::GetFileType(handle_of(in.get())) != FILE_TYPE_DISK)
        return std::make_error_code(std::errc::not_supported);
    Handle out = owned(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     replace ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.is_open()) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)
            return std::make_error_code(std::errc::file_exists);
        return {static_cast<int>(err), std::system_category()};
    }
    std::array<char, 1 << 17> buffer{};
    for (;;) {
        std::size_t got = 0;
        if (auto ec = read(in.get(), buffer.data(), buffer.size(), got)) return ec;
        if (got == 0) break;
        if (auto ec = write_all(out.get(), std::string_view(buffer.data(), got))) return ec;
    }
    if (auto ec = flush(out.get())) return ec;
    // Closing explicitly returns a close error rather than leaving it to the destructor.
    return out.close();
}

std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING a rename never replaces a file or a folder.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
    // Both existence codes map to file_exists, so callers check one portable value.
    const DWORD err = ::GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
        return std::make_error_code(std::errc::file_exists);
    return {static_cast<int>(err), std::system_category()};
}

void sync_folder(const std::filesystem::path&) {
    // NTFS journals a folder's entries itself; Windows flushes no folder through a handle.
}

// Nothing to flush for a folder on this side, so this answers success.
std::error_code flush_folder(NativeFile) {
    return {};
}

std::error_code remove_file(const std::filesystem::path& path) {
    if (!::DeleteFileW(path.c_str())) return last_error();
    return {};
}

std::error_code remove_folder(const std::filesystem::path& path) {
    // RemoveDirectoryW removes only an empty folder.
    if (!::RemoveDirectoryW(path.c_str())) return last_error();
    return {};
}

std::error_code open_folder(const std::filesystem::path& path, Handle& folder) {
    // Asks only FILE_READ_ATTRIBUTES and shares all access, so this handle shuts no other opener
    // out.
    return open_folder_for(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           folder);
}

std::error_code create_file_in(NativeFile folder, std::string_view name) {
    // Creates `name` in the folder when missing, or opens it when present, then closes it at once.
    // FILE_FLAG_OPEN_REPARSE_POINT keeps a link named `name` from being followed.
    const Handle created = owned(::CreateFileW(
        path_in(folder, name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!created.is_open()) return last_error();
    return {};
}

bool has_file_in(NativeFile folder, std::string_view name) {
    // True only for an existing plain file: folders, links and failed lookups answer false.
    const DWORD attributes = ::GetFileAttributesW(path_in(folder, name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

std::error_code lock_folder(const std::filesystem::path& path, Handle& folder) {
    // A folder takes no byte-range lock: the holder reads it and shares no reading, so a
    // second lock_folder is refused while renames (delete sharing) still go through.
    return open_folder_for(path, GENERIC_READ, FILE_SHARE_WRITE | FILE_SHARE_DELETE, folder);
}

std::error_code open_lock_file(const std::filesystem::path& path, Handle& file) {
    // Delete sharing lets the holder remove the file as it lets go.
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    Handle opened =
        owned(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // When read-write access is denied, e.g. on a read-only file, an existing file is opened for
    // reading only and no file is created.
    if (!opened.is_open() && ::GetLastError() == ERROR_ACCESS_DENIED)
        opened = owned(::CreateFileW(path.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!opened.is_open()) return last_error();
    file = std::move(opened);
    return {};
}

std::error_code try_lock(NativeFile file) {
    OVERLAPPED at{};
    // Locks the largest range (MAXDWORD low and high from offset 0 in the zeroed OVERLAPPED), so
    // the whole file is covered whatever its size. LOCKFILE_FAIL_IMMEDIATELY makes a held lock
    // answer busy instead of waiting.
    if (::LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &at))
        return {};
    if (::GetLastError() == ERROR_LOCK_VIOLATION) return busy();
    return last_error();
}

bool names_open_file(const std::filesystem::path& path, NativeFile file) {
    // Compares the volume serial and file index of the held handle with a fresh open of `path`, so
    // a file renamed away or replaced under that name answers false. A link count of 0 means the
    // held file was deleted.
    const Handle named = owned(::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION held{}, now{};
    return named.is_open() && identity(handle_of(file), held) && identity(handle_of(named.get()), now) &&
           held.dwVolumeSerialNumber == now.dwVolumeSerialNumber &&
           held.nFileIndexHigh == now.nFileIndexHigh && held.nFileIndexLow == now.nFileIndexLow &&
           held.nNumberOfLinks != 0;
}

std::error_code check_writable_folder(const std::filesystem::path& folder) {
    // A first version: the folder must exist; its access rules are not read.
    if (::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return last_error();
    return {};
}

bool may_take_out(const std::filesystem::path&, const std::filesystem::path&) {
    return true;
}

bool same_volume(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Compares the volume mount paths of both as plain strings, e.g. "C:\" against "C:\". Either
    // lookup failing answers false.
    std::array<wchar_t, MAX_PATH + 1> va{}, vb{};
    return ::GetVolumePathNameW(a.c_str(), va.data(), static_cast<DWORD>(va.size())) &&
           ::GetVolumePathNameW(b.c_str(), vb.data(), static_cast<DWORD>(vb.size())) &&
           std::wstring(va.data()) == std::wstring(vb.data());
}

}  // namespace shell::file_io::platform
