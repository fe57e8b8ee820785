/*
 * Implements the atomic replace and the whole-file read with POSIX calls, turning each failure
 * into a display text naming the step, the path and the strerror message. write_file_atomic fills
 * a uniquely named hidden sibling file, then sets its mode, flushes, closes and renames it over
 * the target. Any failure after the temporary exists removes it again.
 */
#include "shell/core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace shell {
namespace {

std::string errno_text(std::string_view what, const std::filesystem::path& path, int err) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& file, std::string_view content, mode_t mode) {
    std::error_code ec;
    const auto dir = file.parent_path();
    if (!dir.empty()) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return unexpected("cannot create folder " + dir.string() + ": " + ec.message());
    }
    std::string name = file.filename().string();
    // The temporary stays in the target's folder so the final rename never crosses file systems;
    // for "config.json" it becomes ".config.json.tmp-" plus six characters that mkstemp fills in.
    name.insert(0, 1, '.');
    name += ".tmp-XXXXXX";
    std::string tmpl = (dir / name).string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return unexpected(errno_text("cannot create temporary file in", dir, errno));
    // Used only while the descriptor is still open: closes it and unlinks the temporary before
    // returning the text.
    auto fail = [&](std::string text) -> Result<void> {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return unexpected(std::move(text));
    };
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            // A write interrupted by a signal is retried, and short writes advance `written` until
            // every byte is out.
            if (errno == EINTR) continue;
            return fail(errno_text("cannot write", tmpl, errno));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0) return fail(errno_text("cannot set the permissions of", tmpl, errno));
    // Flushing before the rename keeps the target name from pointing at content not yet on disk.
    if (::fsync(fd) != 0) return fail(errno_text("cannot flush", tmpl, errno));
    // close is called here rather than through fail, so a failing close is not followed by a
    // second close; errno is saved before unlink can change it.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        return unexpected(errno_text("cannot close", tmpl, err));
    }
    if (::rename(tmpl.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        return unexpected(errno_text("cannot replace", file, err));
    }
    return {};
}

Result<std::string> read_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return unexpected(errno_text("cannot open", file, errno));
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A zero-byte read is end of file, so an empty file yields an empty string.
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return unexpected(errno_text("cannot read", file, err));
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace shell
