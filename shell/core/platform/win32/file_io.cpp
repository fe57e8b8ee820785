// The Windows side of file_io. Not built by this Linux build and not tested here: it is kept
// compiling with the mingw-w64 cross compiler and is a thin first version (no owner check,
// permission bits ignored). The POSIX side is posix/file_io.cpp.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "shell/core/platform/file_io_platform.hpp"

namespace shell::file_io::platform {
namespace {

std::error_code last_error() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

HANDLE handle_of(NativeFile file) {
    return reinterpret_cast<HANDLE>(file);
}

NativeFile native_of(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? kClosed : reinterpret_cast<NativeFile>(handle);
}

// Only files on disk: pipes, consoles and devices are refused.
std::error_code check_disk_file(HANDLE handle, std::uint64_t* size) {
    if (::GetFileType(handle) != FILE_TYPE_DISK) return make_error_code(Errc::not_regular_file);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return last_error();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {ERROR_DIRECTORY, std::system_category()};
    if (size != nullptr) *size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return {};
}

}  // namespace

std::error_code inspect(const std::filesystem::path& path, Info& info) {
    info = Info{};
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return {};
    if (ec) return ec;
    info.exists = true;
    info.regular = status.type() == std::filesystem::file_type::regular;
    info.directory = status.type() == std::filesystem::file_type::directory;
    if (info.regular) {
        info.size = std::filesystem::file_size(path, ec);
        info.other_links = std::filesystem::hard_link_count(path, ec) > 1;
    }
    return {};
}

std::error_code open_read(const std::filesystem::path& path, NativeFile& file, std::uint64_t& size) {
    // FILE_FLAG_OVERLAPPED would be needed to read a pipe without blocking; pipes are refused
    // right after opening, before any read.
    HANDLE h =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    if (auto ec = check_disk_file(h, &size)) {
        ::CloseHandle(h);
        return ec;
    }
    file = native_of(h);
    return {};
}

std::error_code open_read_in(const std::filesystem::path& folder, std::string_view name, NativeFile& file,
                             std::uint64_t& size) {
    const std::filesystem::path path =
        folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
    const DWORD folder_attributes = ::GetFileAttributesW(folder.c_str());
    if (folder_attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    if ((folder_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return {ERROR_CANT_ACCESS_FILE, std::system_category()};
    HANDLE h = ::CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
        nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    FILE_ATTRIBUTE_TAG_INFO tag{};
    std::error_code ec;
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
        ec = last_error();
    } else if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ec = make_error_code(Errc::not_regular_file);
    } else {
        ec = check_disk_file(h, &size);
    }
    if (ec) {
        ::CloseHandle(h);
        return ec;
    }
    file = native_of(h);
    return {};
}

std::error_code read(NativeFile file, char* buffer, std::size_t size, std::size_t& got) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!::ReadFile(handle_of(file), buffer, chunk, &n, nullptr)) return last_error();
    got = n;
    return {};
}

std::error_code create_new(const std::filesystem::path& path, const std::optional<unsigned>&,
                           NativeFile& file) {
    HANDLE h =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        // The portable code retries a taken name on this generic code.
        if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)
            return std::make_error_code(std::errc::file_exists);
        return {static_cast<int>(err), std::system_category()};
    }
    file = native_of(h);
    return {};
}

std::error_code open_in_place(const std::filesystem::path& path, NativeFile& file, unsigned, bool empty) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    std::error_code ec = check_disk_file(h, nullptr);
    if (!ec && empty && !::SetEndOfFile(h)) ec = last_error();
    if (ec) {
        ::CloseHandle(h);
        return ec;
    }
    file = native_of(h);
    return {};
}

namespace {

// Moves the end of `file` to `size`; the file position goes back to the start.
std::error_code set_end(NativeFile file, std::uint64_t size) {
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

std::error_code reserve(NativeFile file, std::uint64_t size) {
    LARGE_INTEGER old_size{};
    if (!::GetFileSizeEx(handle_of(file), &old_size)) return last_error();
    if (size <= static_cast<std::uint64_t>(old_size.QuadPart)) return {};
    if (auto ec = set_end(file, size)) {
        (void)set_end(file, static_cast<std::uint64_t>(old_size.QuadPart));
        return ec;
    }
    return {};
}

std::error_code truncate(NativeFile file, std::uint64_t size) {
    // Called once everything is written: the position stays at the end.
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(handle_of(file), at, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_of(file)))
        return last_error();
    return {};
}

bool adopt_owner(NativeFile, const std::filesystem::path&) {
    return true;
}

std::error_code write_all(NativeFile file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD n = 0;
        if (!::WriteFile(handle_of(file), bytes.data(), chunk, &n, nullptr)) return last_error();
        if (n == 0) return {ERROR_WRITE_FAULT, std::system_category()};
        bytes.remove_prefix(n);
    }
    return {};
}

std::error_code flush(NativeFile file) {
    if (!::FlushFileBuffers(handle_of(file))) return last_error();
    return {};
}

std::error_code close(NativeFile& file) {
    const HANDLE h = handle_of(file);
    file = kClosed;
    if (h == INVALID_HANDLE_VALUE) return {ERROR_INVALID_HANDLE, std::system_category()};
    if (!::CloseHandle(h)) return last_error();
    return {};
}

std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (::MoveFileExW(from.c_str(), to.c_str(), kFlags)) return {};
    const std::error_code refused = last_error();
    if (refused.value() != ERROR_ACCESS_DENIED) return refused;
    // A running executable (or a file open without delete sharing) cannot be replaced, but it
    // can be renamed: move it aside under a temporary name of this process, which the stale
    // clean-up removes once this process has ended, then move the new file in.
    const std::u8string target = to.filename().u8string();
    const std::string aside_name =
        temp_name(std::string_view(reinterpret_cast<const char*>(target.data()), target.size()));
    const std::filesystem::path aside_path = to.parent_path() / std::filesystem::path(std::u8string_view(
        reinterpret_cast<const char8_t*>(aside_name.data()), aside_name.size()));
    if (!::MoveFileExW(to.c_str(), aside_path.c_str(), MOVEFILE_WRITE_THROUGH)) return refused;
    if (!::MoveFileExW(from.c_str(), to.c_str(), kFlags)) {
        const std::error_code failed = last_error();
        ::MoveFileExW(aside_path.c_str(), to.c_str(), kFlags);
        return failed;
    }
    return {};
}

std::uint64_t process_id() {
    return ::GetCurrentProcessId();
}

bool process_running(std::uint64_t pid) {
    if (pid == 0 || pid > 0xFFFFFFFFu) return false;
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    ::CloseHandle(h);
    return running;
}

}  // namespace shell::file_io::platform
