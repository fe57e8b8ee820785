// The POSIX side of file_io (Linux and other Unix systems); win32/file_io.cpp is the Windows one.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <limits>
#include <string>

#include "shell/core/platform/file_io_platform.hpp"

namespace shell::file_io::platform {
namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

int fd_of(NativeFile file) {
    return static_cast<int>(file);
}

// A folder is refused as the platform does it; anything else that is not a regular file
// with this module's own code.
std::error_code refuse_unless_regular(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return {EISDIR, std::system_category()};
    return make_error_code(Errc::not_regular_file);
}

// Opens with O_NONBLOCK, so a pipe without a peer cannot hang the call, and makes sure it
// is a regular file; blocking mode is put back for the reads and writes that follow.
std::error_code open_checked(const std::filesystem::path& path, int flags, NativeFile& file,
                             struct stat& st, mode_t create_mode = 0666) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, create_mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    std::error_code ec;
    if (::fstat(fd, &st) != 0) {
        ec = last_error();
    } else if ((ec = refuse_unless_regular(st.st_mode))) {
    } else if (const int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        ec = last_error();
    }
    if (ec) {
        ::close(fd);
        return ec;
    }
    file = fd;
    return {};
}

}  // namespace

std::error_code inspect(const std::filesystem::path& path, Info& info) {
    info = Info{};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return last_error();
    }
    info.exists = true;
    info.regular = S_ISREG(st.st_mode);
    info.directory = S_ISDIR(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.mode = static_cast<unsigned>(st.st_mode & 07777);
    info.other_links = st.st_nlink > 1;
    info.foreign_owner = st.st_uid != ::geteuid() || st.st_gid != ::getegid();
    return {};
}

std::error_code open_read(const std::filesystem::path& path, NativeFile& file, std::uint64_t& size) {
    // Refused before opening: opening a device can have effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_error();
    if (auto ec = refuse_unless_regular(st.st_mode)) return ec;
    if (auto ec = open_checked(path, O_RDONLY, file, st)) return ec;
    size = static_cast<std::uint64_t>(st.st_size);
    return {};
}

std::error_code open_read_in(const std::filesystem::path& folder, std::string_view name, NativeFile& file,
                             std::uint64_t& size) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return last_error();
    const std::string relative(name);
    std::error_code ec;
    struct stat st {};
    // Refused before opening, as open_read does; O_NOFOLLOW then refuses a link that took
    // the file's place meanwhile.
    if (::fstatat(dir, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ec = last_error();
    } else if (S_ISLNK(st.st_mode)) {
        ec = make_error_code(Errc::not_regular_file);
    } else if (!(ec = refuse_unless_regular(st.st_mode))) {
        int fd = -1;
        do {
            fd = ::openat(dir, relative.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            ec = errno == ELOOP ? make_error_code(Errc::not_regular_file) : last_error();
        } else if (::fstat(fd, &st) != 0) {
            ec = last_error();
        } else if ((ec = refuse_unless_regular(st.st_mode))) {
        } else if (const int fl = ::fcntl(fd, F_GETFL);
                   fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
            ec = last_error();
        }
        if (ec && fd >= 0) ::close(fd);
        if (!ec) {
            file = fd;
            size = static_cast<std::uint64_t>(st.st_size);
        }
    }
    ::close(dir);
    return ec;
}

std::error_code read(NativeFile file, char* buffer, std::size_t size, std::size_t& got) {
    for (;;) {
        const ssize_t n = ::read(fd_of(file), buffer, size);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return {};
        }
        if (errno != EINTR) return last_error();
    }
}

std::error_code create_new(const std::filesystem::path& path, const std::optional<unsigned>& mode,
                           NativeFile& file) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode ? 0600 : 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    if (mode && ::fchmod(fd, static_cast<mode_t>(*mode & 07777)) != 0) {
        const auto ec = last_error();
        ::close(fd);
        ::unlink(path.c_str());
        return ec;
    }
    file = fd;
    return {};
}

std::error_code open_in_place(const std::filesystem::path& path, NativeFile& file, unsigned create_mode,
                              bool empty) {
    struct stat st {};
    if (auto ec = open_checked(path, O_WRONLY | O_CREAT, file, st, static_cast<mode_t>(create_mode & 07777)))
        return ec;
    // Emptied only once it is known to be a regular file.
    if (empty && ::ftruncate(fd_of(file), 0) != 0) {
        const auto ec = last_error();
        (void)close(file);
        return ec;
    }
    return {};
}

std::error_code reserve(NativeFile file, std::uint64_t size) {
    const int fd = fd_of(file);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return last_error();
    const auto old_size = static_cast<std::uint64_t>(st.st_size);
    if (size <= old_size) return {};
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return {EFBIG, std::system_category()};
    const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (err == 0) return {};
    if (err == ENOSPC || err == EFBIG || err == EDQUOT || err == EIO) return {err, std::system_category()};
    // A file system that allocates no space ahead (FAT through FUSE answers EPERM): the file
    // grows by zeros past its end instead, and shrinks back when the disk is full.
    static const std::array<char, 65536> zeros{};
    for (std::uint64_t at = old_size; at < size;) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), size - at));
        const ssize_t n = ::pwrite(fd, zeros.data(), chunk, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::error_code ec = n < 0 ? last_error() : std::error_code{ENOSPC, std::system_category()};
            (void)::ftruncate(fd, static_cast<off_t>(old_size));
            return ec;
        }
        at += static_cast<std::uint64_t>(n);
    }
    return {};
}

std::error_code truncate(NativeFile file, std::uint64_t size) {
    if (::ftruncate(fd_of(file), static_cast<off_t>(size)) != 0) return last_error();
    return {};
}

bool adopt_owner(NativeFile file, const std::filesystem::path& target) {
    struct stat mine {
    }, theirs{};
    if (::fstat(fd_of(file), &mine) != 0 || ::stat(target.c_str(), &theirs) != 0) return false;
    if (mine.st_gid != theirs.st_gid) (void)::fchown(fd_of(file), static_cast<uid_t>(-1), theirs.st_gid);
    if (mine.st_uid != theirs.st_uid) (void)::fchown(fd_of(file), theirs.st_uid, static_cast<gid_t>(-1));
    if (::fstat(fd_of(file), &mine) != 0) return false;
    return mine.st_uid == theirs.st_uid && mine.st_gid == theirs.st_gid;
}

std::error_code write_all(NativeFile file, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_of(file), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        if (n == 0) return {EIO, std::system_category()};
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code flush(NativeFile file) {
    if (::fsync(fd_of(file)) != 0) return last_error();
    return {};
}

std::error_code close(NativeFile& file) {
    const int fd = fd_of(file);
    file = kClosed;
    if (fd < 0) return {EBADF, std::system_category()};
    // After EINTR the descriptor is already released on Linux: no second close.
    if (::close(fd) != 0 && errno != EINTR) return last_error();
    return {};
}

std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

std::uint64_t process_id() {
    return static_cast<std::uint64_t>(::getpid());
}

bool process_running(std::uint64_t pid) {
    if (pid == 0 || pid > static_cast<std::uint64_t>(INT_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace shell::file_io::platform
