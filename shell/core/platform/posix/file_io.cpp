// The POSIX side of file_io (Linux and other Unix systems); win32/file_io.cpp is the Windows one.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <limits>
#include <string>

#include "shell/core/platform/file_io_platform.hpp"
#include "shell/core/platform/posix/fd.hpp"

namespace shell::file_io {

// The descriptor is taken out of the handle before closing, so the handle is empty whatever close
// reports; a handle that held no descriptor gives EBADF.
std::error_code Handle::close() {
    const int fd = posix::fd_of(release());
    if (fd < 0) return {EBADF, std::system_category()};
    // After EINTR the descriptor is already released on Linux: no second close.
    if (::close(fd) != 0 && errno != EINTR) return posix::last_error();
    return {};
}

}  // namespace shell::file_io

namespace shell::file_io::platform {
namespace {

using posix::fd_of;
using posix::last_error;

// A folder is refused as the platform does it; anything else that is not a regular file
// with this module's own code.
std::error_code refuse_unless_regular(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return {EISDIR, std::system_category()};
    // Pipes, sockets, devices and every other non-folder, non-regular type get the module's own
    // not_regular_file code, so callers can tell them apart from EISDIR.
    return make_error_code(Errc::not_regular_file);
}

// Opens with O_NONBLOCK, so a pipe without a peer cannot hang the call, and makes sure it
// is a regular file; blocking mode is put back for the reads and writes that follow.
std::error_code open_checked(const std::filesystem::path& path, int flags, Handle& file, struct stat& st,
                             mode_t create_mode = 0666) {
    int fd = -1;
    do {
        // O_NONBLOCK keeps open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
        // terminal from becoming the controlling one; only an open interrupted by a signal is
        // retried.
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, create_mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    // Owned from here on, so each early return below closes the descriptor; it moves into `file`
    // only once every check has passed.
    Handle opened(fd);
    std::error_code ec;
    // The type is checked on the opened descriptor, so it describes the file actually opened even
    // if the path changed after an earlier stat; st stays filled for the caller.
    if (::fstat(fd, &st) != 0) {
        ec = last_error();
    } else if ((ec = refuse_unless_regular(st.st_mode))) {
    } else if (const int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        ec = last_error();
    }
    if (ec) return ec;
    file = std::move(opened);
    return {};
}

}  // namespace

std::error_code inspect(const std::filesystem::path& path, Info& info) {
    // info is reset first, so a missing path returns success with exists false and every other
    // field at its default; any other stat failure is returned as an error.
    info = Info{};
    struct stat st {};
    // stat follows links, so every field describes the link's target.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return last_error();
    }
    info.exists = true;
    info.regular = S_ISREG(st.st_mode);
    info.directory = S_ISDIR(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    // Only the permission, setuid, setgid and sticky bits are kept: a st_mode of 0100644 gives
    // 0644.
    info.mode = static_cast<unsigned>(st.st_mode & 07777);
    info.other_links = st.st_nlink > 1;
    // The file counts as foreign when either its owner or its group differs from this process's
    // effective user and group.
    info.foreign_owner = st.st_uid != ::geteuid() || st.st_gid != ::getegid();
    return {};
}

std::error_code open_read(const std::filesystem::path& path, Handle& file, std::uint64_t& size) {
    // Refused before opening: opening a device can have effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_error();
    if (auto ec = refuse_unless_regular(st.st_mode)) return ec;
    // The type is checked a second time on the opened descriptor, because the path may name
    // another file by then; st is refreshed, so size comes from the file actually opened.
    if (auto ec = open_checked(path, O_RDONLY, file, st)) return ec;
    size = static_cast<std::uint64_t>(st.st_size);
    return {};
}

std::error_code open_read_in(const std::filesystem::path& folder, std::string_view name, Handle& file,
                             std::uint64_t& size) {
    Handle folder_handle;
    // The folder is opened with O_NOFOLLOW, so a link standing in for the folder itself is
    // refused, and name is then resolved relative to this descriptor.
    if (auto ec = open_folder(folder, folder_handle)) return ec;
    const int dir = fd_of(folder_handle.get());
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
        // Owned before the checks, so a descriptor that fails one of them is closed when `opened`
        // goes out of scope.
        Handle opened(fd);
        if (fd < 0) {
            // ELOOP from O_NOFOLLOW means the entry is a link by now, and it gets the same
            // not_regular_file code as the earlier link check.
            ec = errno == ELOOP ? make_error_code(Errc::not_regular_file) : last_error();
        } else if (::fstat(fd, &st) != 0) {
            ec = last_error();
        } else if ((ec = refuse_unless_regular(st.st_mode))) {
        } else if (const int fl = ::fcntl(fd, F_GETFL);
                   fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
            ec = last_error();
        }
        // file and size are set only on success; on any error both keep their previous values.
        if (!ec) {
            file = std::move(opened);
            size = static_cast<std::uint64_t>(st.st_size);
        }
    }
    return ec;
}

// A single read call, so got may be smaller than size, and zero means end of file; only EINTR is
// retried, and got is set only on success.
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
                           Handle& file) {
    int fd = -1;
    do {
        // O_EXCL makes creation fail with EEXIST if anything, a link included, already exists at
        // path. With an explicit mode the file starts at 0600 until fchmod sets its bits; without
        // one, 0666 is filtered by the umask.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode ? 0600 : 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    Handle created(fd);
    // fchmod is not filtered by the umask, so *mode is applied exactly as given; if it fails, the
    // new file is closed and removed so the path is free again.
    if (mode && ::fchmod(fd, static_cast<mode_t>(*mode & 07777)) != 0) {
        const auto ec = last_error();
        (void)created.close();
        ::unlink(path.c_str());
        return ec;
    }
    file = std::move(created);
    return {};
}

std::error_code open_in_place(const std::filesystem::path& path, Handle& file, unsigned create_mode,
                              bool empty) {
    struct stat st {};
    // O_CREAT without O_EXCL opens an existing file or creates one with create_mode under the
    // umask; open_checked refuses a non-regular file before anything is written.
    if (auto ec = open_checked(path, O_WRONLY | O_CREAT, file, st, static_cast<mode_t>(create_mode & 07777)))
        return ec;
    // Emptied only once it is known to be a regular file.
    if (empty && ::ftruncate(fd_of(file.get()), 0) != 0) {
        const auto ec = last_error();
        (void)file.close();
        return ec;
    }
    return {};
}

std::error_code reserve(NativeFile file, std::uint64_t size) {
    const int fd = fd_of(file);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return last_error();
    const auto old_size = static_cast<std::uint64_t>(st.st_size);
    // reserve never shrinks a file: a size at or below the current one succeeds with no change.
    if (size <= old_size) return {};
    // posix_fallocate takes an off_t, so a size that does not fit in one is refused with EFBIG.
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return {EFBIG, std::system_category()};
    // posix_fallocate returns its error rather than setting errno. The range starts at 0, so any
    // holes in the existing part are allocated as well.
    const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (err == 0) return {};
    // These errors mean the space really is not available, so they are returned instead of falling
    // back to writing zeros.
    if (err == ENOSPC || err == EFBIG || err == EDQUOT || err == EIO) return {err, std::system_category()};
    // A file system that allocates no space ahead (FAT through FUSE answers EPERM): the file
    // grows by zeros past its end instead, and shrinks back when the disk is full.
    static const std::array<char, 65536> zeros{};
    // Example: with old_size 100000 and size 200000, the loop writes 65536 bytes at 100000, then
    // 34464 bytes at 165536, and stops.
    for (std::uint64_t at = old_size; at < size;) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), size - at));
        const ssize_t n = ::pwrite(fd, zeros.data(), chunk, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a full disk. In both failure cases the file is cut back
        // to old_size, so a failed reserve leaves the size as it was.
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
    // Unlike reserve, this also shrinks the file; growing it leaves a hole that reads back as
    // zeros.
    if (::ftruncate(fd_of(file), static_cast<off_t>(size)) != 0) return last_error();
    return {};
}

bool adopt_owner(NativeFile file, const std::filesystem::path& target) {
    struct stat mine {
    }, theirs{};
    // Both fchown results are ignored; the ids are read back afterwards, so true means the file
    // now has target's owner and group, however that came about.
    if (::fstat(fd_of(file), &mine) != 0 || ::stat(target.c_str(), &theirs) != 0) return false;
    if (mine.st_gid != theirs.st_gid) (void)::fchown(fd_of(file), static_cast<uid_t>(-1), theirs.st_gid);
    if (mine.st_uid != theirs.st_uid) (void)::fchown(fd_of(file), theirs.st_uid, static_cast<gid_t>(-1));
    if (::fstat(fd_of(file), &mine) != 0) return false;
    return mine.st_uid == theirs.st_uid && mine.st_gid == theirs.st_gid;
}

// Loops because write may accept fewer bytes than asked; a write that accepts nothing becomes EIO
// instead of looping forever.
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
    // fsync returns once the file's data and metadata have reached storage or an error is known.
    if (::fsync(fd_of(file)) != 0) return last_error();
    return {};
}

std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    // rename replaces an existing `to` in one step; both paths must be on the same file system,
    // otherwise it fails with EXDEV.
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

bool process_running(std::uint64_t pid) {
    // kill treats pid 0 as the caller's own process group, so 0 is refused, and so is any value
    // above INT_MAX, before the cast to pid_t.
    if (pid == 0 || pid > static_cast<std::uint64_t>(INT_MAX)) return false;
    // Signal 0 only checks the target. Success, or EPERM for a process that exists but cannot be
    // signalled, means it is running; anything else means it is not.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// ---- folders, locks and copies ----------------------------------------------------------

namespace {

// Copies the rest of `in` to `out` with the kernel's file copy, or with reads and writes
// where the two files cannot share it.
std::error_code copy_bytes(int in, int out) {
    // Switches to reads and writes at most once, and only before any byte has moved; after a
    // partial kernel copy, any failure is returned.
    bool kernel_copy = true;
    bool copied_any = false;
    std::array<char, 1 << 17> buffer{};
    for (;;) {
        if (kernel_copy) {
            // Null offsets make each call use and advance the files' own positions, so the read
            // and write fallback continues from the same place; each call moves up to 1 GiB, until
            // it returns 0 at the end of the input.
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
        std::size_t got = 0;
        if (auto ec = read(in, buffer.data(), buffer.size(), got)) return ec;
        // got 0 is end of file: the copy is complete.
        if (got == 0) return {};
        if (auto ec = write_all(out, std::string_view(buffer.data(), got))) return ec;
    }
}

}  // namespace

std::error_code copy_file(const std::filesystem::path& source, const std::filesystem::path& target,
                          bool replace) {
    // Opened non-blocking so that a FIFO at source cannot hang open; the type is checked only
    // after opening.
    const Handle in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.is_open()) return last_error();
    struct stat st {};
    if (::fstat(fd_of(in.get()), &st) != 0) return last_error();
    // A folder gives is_a_directory, and every other non-regular type gives not_supported.
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::not_supported);
    // With replace, an existing target is truncated; otherwise O_EXCL fails with EEXIST. A new
    // target gets the source's permission bits under the umask.
    Handle out(::open(target.c_str(), O_WRONLY | O_CREAT | (replace ? O_TRUNC : O_EXCL) | O_CLOEXEC,
                      st.st_mode & 0777));
    if (!out.is_open()) return last_error();
    if (auto ec = copy_bytes(fd_of(in.get()), fd_of(out.get()))) return ec;
    if (auto ec = flush(out.get())) return ec;
    // The target is flushed, then closed explicitly so that a close error is returned; the source
    // closes when `in` goes out of scope.
    return out.close();
}

std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // EINVAL or ENOSYS mean the kernel or file system lacks the flag. Any other error, EEXIST
    // included, is final.
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // A file system without the no-replace rename: test, then rename.
    struct stat st {};
    // lstat, so a link at `to`, even a dangling one, counts as existing.
    if (::lstat(to.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

void sync_folder(const std::filesystem::path& folder) {
    // An empty path means the current folder. Any failure is ignored; fsync on a folder makes the
    // creations and renames made in it durable.
    const Handle fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.is_open()) (void)flush_folder(fd.get());
}

std::error_code flush_folder(NativeFile folder) {
    return flush(folder);
}

std::error_code remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
}

std::error_code remove_folder(const std::filesystem::path& path) {
    if (::rmdir(path.c_str()) != 0) return last_error();
    return {};
}

std::error_code open_folder(const std::filesystem::path& path, Handle& folder) {
    // O_DIRECTORY refuses anything that is not a folder, and O_NOFOLLOW a link as the last
    // component; `folder` changes only on success.
    Handle opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.is_open()) return last_error();
    folder = std::move(opened);
    return {};
}

std::error_code create_file_in(NativeFile folder, std::string_view name) {
    const std::string relative(name);
    const Handle created(
        ::openat(fd_of(folder), relative.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!created.is_open()) return last_error();
    return {};
}

bool has_file_in(NativeFile folder, std::string_view name) {
    const std::string relative(name);
    struct stat st {};
    // True only for a regular file; because of AT_SYMLINK_NOFOLLOW, a link, even one to a regular
    // file, gives false.
    return ::fstatat(fd_of(folder), relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::error_code lock_folder(const std::filesystem::path& path, Handle& folder) {
    Handle opened;
    if (auto ec = open_folder(path, opened)) return ec;
    // The lock sits on the folder's own descriptor and lasts as long as `folder` stays open; a
    // folder already locked elsewhere gives device_or_resource_busy.
    if (auto ec = try_lock(opened.get())) return ec;
    folder = std::move(opened);
    return {};
}

std::error_code open_lock_file(const std::filesystem::path& path, Handle& file) {
    Handle opened(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    // Another user's lock file in a shared folder locks as well when read only.
    if (!opened.is_open() && (errno == EACCES || errno == EROFS))
        opened = Handle(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.is_open()) return last_error();
    file = std::move(opened);
    return {};
}

std::error_code try_lock(NativeFile file) {
    // LOCK_NB never waits. flock locks belong to the open file description, so even a second open
    // of the same file in this process conflicts; EWOULDBLOCK and EINTR both become
    // device_or_resource_busy.
    if (::flock(fd_of(file), LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EWOULDBLOCK || errno == EINTR)
        return std::make_error_code(std::errc::device_or_resource_busy);
    return last_error();
}

bool names_open_file(const std::filesystem::path& path, NativeFile file) {
    struct stat held {
    }, named{};
    // True while path still names the held file: same inode and device, and the file still has a
    // link. A file that was removed or replaced after being opened gives false, and so does a link
    // at path.
    return ::fstat(fd_of(file), &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_ino == named.st_ino && held.st_dev == named.st_dev && held.st_nlink != 0;
}

std::error_code check_writable_folder(const std::filesystem::path& folder) {
    // AT_EACCESS tests with the effective ids; creating or removing entries in a folder needs both
    // W_OK and X_OK.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return last_error();
    return {};
}

bool may_take_out(const std::filesystem::path& parent, const std::filesystem::path& entry) {
    // In a folder with the sticky bit only the owner of an entry (or of the folder) moves it.
    struct stat p {
    }, e{};
    const uid_t me = ::geteuid();
    // Refused only when every test holds: not root, the parent has the sticky bit and another
    // owner, and the entry exists and belongs to someone else. If either stat fails, the answer is
    // true.
    return !(me != 0 && ::stat(parent.c_str(), &p) == 0 && (p.st_mode & S_ISVTX) != 0 && p.st_uid != me &&
             ::lstat(entry.c_str(), &e) == 0 && e.st_uid != me);
}

bool same_volume(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {
    }, sb{};
    // False when either path cannot be stat'd; links are followed, so the check compares the
    // volumes their targets live on.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

}  // namespace shell::file_io::platform
