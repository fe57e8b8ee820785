// The platform side of staging.hpp: flushed copies, renames that never replace, the marks of
// the program's own folders, and the folder locks that keep the sweep away from a folder
// being built.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include "src/library/staging.hpp"

namespace tevrasol::library {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// A descriptor closed on destruction.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Copies the rest of `in` to `out` with the kernel's file copy, or with reads and writes
// where the two files cannot share it.
std::error_code copy_bytes(int in, int out) {
    bool kernel_copy = true;
    bool copied_any = false;
    std::array<char, 1 << 17> buffer{};
    for (;;) {
        if (kernel_copy) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
            if (n > 0) {
                copied_any = true;
                continue;
            }
            if (n == 0) return {};
            if (errno == EINTR) continue;
            if (!copied_any && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                                errno == EBADF || errno == EPERM)) {
                kernel_copy = false;
                continue;
            }
            return last_error();
        }
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(n)) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n) - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                return last_error();
            }
            done += static_cast<std::size_t>(w);
        }
    }
}

const std::string kMark(kStagingMark);

// Writes the mark into the open folder `dir`.
std::error_code mark_at(int dir) {
    const int fd = ::openat(dir, kMark.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return last_error();
    ::close(fd);
    return {};
}

bool marked_at(int dir) {
    struct stat st {};
    return ::fstatat(dir, kMark.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Everything in `folder` but the mark.
std::error_code remove_content(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == kStagingMark) continue;
        std::error_code rm;
        fs::remove_all(it->path(), rm);
        if (rm) return rm;
    }
    return ec;
}

}  // namespace

shell::Result<void, std::error_code> mark_dir(const fs::path& folder) {
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) return shell::unexpected(last_error());
    if (auto ec = mark_at(dir.fd)) return shell::unexpected(ec);
    return {};
}

void unmark_dir(const fs::path& folder) {
    (void)::unlink((folder / kStagingMark).c_str());
}

bool is_marked_dir(const fs::path& folder) {
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return dir.fd >= 0 && marked_at(dir.fd);
}

shell::Result<void, std::error_code> remove_own_dir(const fs::path& folder) {
    {
        const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.fd < 0)
            return errno == ENOENT ? shell::Result<void, std::error_code>{} : shell::unexpected(last_error());
        if (!marked_at(dir.fd)) {
            // Only an empty one goes (rmdir refuses any other): a kill before its mark left it.
            if (::rmdir(folder.c_str()) == 0) return {};
            return shell::unexpected(std::make_error_code(std::errc::operation_not_permitted));
        }
    }
    if (auto ec = remove_content(folder)) return shell::unexpected(ec);
    // The mark goes last: up to here a kill leaves a marked folder, from here an empty one.
    unmark_dir(folder);
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) return shell::unexpected(last_error());
    return {};
}

shell::Result<void, std::error_code> copy_file_flushed(const fs::path& source, const fs::path& target,
                                                       bool replace) {
    const Fd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.fd < 0) return shell::unexpected(last_error());
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) return shell::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return shell::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) return shell::unexpected(std::make_error_code(std::errc::not_supported));
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | (replace ? O_TRUNC : O_EXCL) | O_CLOEXEC,
                  st.st_mode & 0777));
    if (out.fd < 0) return shell::unexpected(last_error());
    if (auto ec = copy_bytes(in.fd, out.fd)) return shell::unexpected(ec);
    if (::fsync(out.fd) != 0) return shell::unexpected(last_error());
    const int fd = std::exchange(out.fd, -1);
    if (::close(fd) != 0 && errno != EINTR) return shell::unexpected(last_error());
    return {};
}

shell::Result<void, std::error_code> rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return shell::unexpected(last_error());
    // A file system without the no-replace rename: test, then rename.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return shell::unexpected(std::make_error_code(std::errc::file_exists));
    if (::rename(from.c_str(), to.c_str()) != 0) return shell::unexpected(last_error());
    return {};
}

namespace {

std::error_code writable_folder(const fs::path& folder) {
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return last_error();
    return {};
}

}  // namespace

std::error_code can_give_up(const fs::path& folder, bool with_content, fs::path& refusing) {
    const fs::path parent = folder.parent_path().empty() ? fs::path(".") : folder.parent_path();
    refusing = parent;
    if (auto ec = writable_folder(parent)) return ec;
    // In a folder with the sticky bit only the owner of an entry (or of the folder) moves it.
    struct stat p {
    }, f{};
    const uid_t me = ::geteuid();
    if (me != 0 && ::stat(parent.c_str(), &p) == 0 && (p.st_mode & S_ISVTX) != 0 && p.st_uid != me &&
        ::lstat(folder.c_str(), &f) == 0 && f.st_uid != me) {
        refusing = folder;
        return std::make_error_code(std::errc::operation_not_permitted);
    }
    // A folder renamed into another folder has its ".." entry rewritten: it must be writable.
    refusing = folder;
    if (auto ec = writable_folder(folder)) return ec;
    if (!with_content) return {};
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
        if (auto denied = writable_folder(it->path())) {
            refusing = it->path();
            return denied;
        }
    }
    return ec;
}

bool same_volume(const fs::path& a, const fs::path& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

void sync_dir(const fs::path& folder) {
    const Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd >= 0) (void)::fsync(fd.fd);
}

// ---- StagingDir ----

shell::Result<StagingDir, std::error_code> StagingDir::claim(const fs::path& path) {
    bool made_once = false;  // then a lock held by someone else is a sweep that deletes it
    for (int attempt = 0; attempt < 16; ++attempt) {
        const bool fresh = ::mkdir(path.c_str(), 0777) == 0;
        if (!fresh && errno != EEXIST) return shell::unexpected(last_error());
        if (!fresh) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                return shell::unexpected(std::make_error_code(std::errc::file_exists));
        }
        made_once = made_once || fresh;
        Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.fd < 0) {
            if (errno == ENOENT) continue;  // a sweep took it between the two calls
            return shell::unexpected(last_error());
        }
        if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK || errno == EINTR) {
                if (!made_once)
                    return shell::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
                ::usleep(1000);  // a sweep holds it a moment before deleting it
                continue;
            }
            return shell::unexpected(last_error());
        }
        // A sweep may have deleted the folder between its creation and the lock: the lock
        // must sit on the folder that the path names now.
        struct stat held {
        }, named{};
        if (::fstat(fd.fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
            held.st_dev != named.st_dev || held.st_nlink == 0) {
            continue;
        }
        if (!fresh) {
            // Left behind by a builder that was killed: start empty. A folder of that name
            // that the program did not make is not touched.
            if (marked_at(fd.fd)) {
                if (auto ec = remove_content(path)) return shell::unexpected(ec);
            } else if (std::error_code ec; !fs::is_empty(path, ec) || ec) {
                return shell::unexpected(std::make_error_code(std::errc::file_exists));
            }
        }
        if (auto ec = mark_at(fd.fd)) {
            if (fresh) (void)::rmdir(path.c_str());
            return shell::unexpected(ec);
        }
        return StagingDir(path, std::exchange(fd.fd, -1));
    }
    return shell::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
}

StagingDir::StagingDir(StagingDir&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), committed_(other.committed_) {}

StagingDir::~StagingDir() {
    if (fd_ < 0) return;
    if (!committed_) (void)remove_own_dir(path_);
    ::close(fd_);
}

shell::Result<void, std::error_code> StagingDir::commit(const fs::path& target) {
    if (::fsync(fd_) != 0 && errno != EINVAL) return shell::unexpected(last_error());
    if (auto renamed = rename_no_replace(path_, target); !renamed) return renamed;
    committed_ = true;
    unmark_dir(target);
    sync_dir(target.parent_path());
    return {};
}

std::optional<FolderLock> FolderLock::try_take(const fs::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0) return std::nullopt;
    if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    return FolderLock(std::exchange(fd.fd, -1));
}

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

// ---- LibraryLock ----

shell::Result<LibraryLock, std::error_code> LibraryLock::take(const fs::path& dir,
                                                              std::chrono::milliseconds wait,
                                                              const std::function<bool()>& keep_waiting) {
    const fs::path file = dir / kLibraryLockName;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
        // Another user's lock file in a shared folder locks as well when read only.
        if (fd.fd < 0 && (errno == EACCES || errno == EROFS))
            fd.fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd.fd < 0) return LibraryLock(fs::path(), -1);  // no lock file can be made here
        if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
            // A file system without locks: the changes go unserialised there.
            if (errno != EWOULDBLOCK && errno != EINTR) return LibraryLock(file, std::exchange(fd.fd, -1));
            if (std::chrono::steady_clock::now() >= deadline || (keep_waiting && !keep_waiting()))
                return shell::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The holder before deletes the file as it lets go: the lock counts only on the file
        // that the name still gives.
        struct stat held {
        }, named{};
        if (::fstat(fd.fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            return LibraryLock(file, std::exchange(fd.fd, -1));
    }
}

std::optional<LibraryLock> LibraryLock::try_take(const fs::path& dir) {
    auto lock = take(dir, std::chrono::milliseconds(0));
    if (!lock) return std::nullopt;
    return std::move(*lock);
}

LibraryLock::LibraryLock(LibraryLock&& other) noexcept
    : file_(std::move(other.file_)), fd_(std::exchange(other.fd_, -1)) {}

LibraryLock::~LibraryLock() {
    if (fd_ < 0) return;
    (void)::unlink(file_.c_str());
    ::close(fd_);
}

}  // namespace tevrasol::library
