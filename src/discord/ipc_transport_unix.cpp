/*
 * Finds a local IPC listener among fixed Unix socket paths and wraps the connected socket as an
 * IpcTransport. open_unix_transport tries the paths from discord_socket_paths in order, skips any
 * that are not sockets, and passes the first one connect_socket accepts to UnixSocketTransport,
 * which owns the descriptor. All socket I/O is non-blocking: a send, recv or pending connect that
 * would block waits in wait_ready, which polls until the caller's deadline, so one deadline bounds
 * the whole exchange.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "src/discord/ipc_transport.hpp"

namespace tevrasol::discord {
namespace {

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// Gives the milliseconds left for poll. The result is 0 once the deadline has passed, so poll only
// checks readiness, and it is capped at 1,000,000 to fit an int; for example, a deadline 2.5 s
// away gives 2500.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<int>(std::min<long long>(left.count(), 1'000'000));
}

// Waits until fd is ready for `events`; fails on the deadline.
shell::Result<void> wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remaining_ms(deadline));
        // Error and hang-up states also count as ready here; the send or recv that follows then
        // reports the actual error.
        if (n > 0) return {};
        if (n == 0) return shell::unexpected(std::string("timed out"));
        // When a signal interrupts poll, the loop retries with the time still left; any other
        // error ends the wait.
        if (errno != EINTR) return shell::unexpected(errno_text(errno));
    }
}

class UnixSocketTransport final : public IpcTransport {
public:
    explicit UnixSocketTransport(int fd) : fd_(fd) {}
    UnixSocketTransport(const UnixSocketTransport&) = delete;
    UnixSocketTransport& operator=(const UnixSocketTransport&) = delete;
    // fd_ is owned and closed exactly once here, which is why copying is deleted.
    ~UnixSocketTransport() override { ::close(fd_); }

    shell::Result<void> write_all(std::string_view bytes, Clock::time_point deadline) override {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE signal,
            // and MSG_DONTWAIT keeps each call from blocking past the deadline.
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                // Partial sends are normal, so the loop drops what was written and sends the rest;
                // for example, 100 bytes with n = 60 leaves 40.
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (auto ready = wait_ready(fd_, POLLOUT, deadline); !ready) return ready;
                continue;
            }
            return shell::unexpected(n == 0 ? std::string("write made no progress") : errno_text(errno));
        }
        return {};
    }

    shell::Result<void> read_exact(std::span<char> out, Clock::time_point deadline) override {
        while (!out.empty()) {
            const ssize_t n = ::recv(fd_, out.data(), out.size(), MSG_DONTWAIT);
            if (n > 0) {
                // Moves past the bytes received; short reads keep looping until the span is full.
                out = out.subspan(static_cast<std::size_t>(n));
                continue;
            }
            // End of stream counts as an error, even when part of the span was already filled.
            if (n == 0) return shell::unexpected(std::string("connection closed"));
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (auto ready = wait_ready(fd_, POLLIN, deadline); !ready) return ready;
                continue;
            }
            return shell::unexpected(errno_text(errno));
        }
        return {};
    }

private:
    int fd_;
};

shell::Result<int> connect_socket(const std::filesystem::path& path, Clock::time_point deadline) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // sun_path must also hold the terminating NUL, so a path whose length equals sizeof(sun_path)
    // is refused.
    if (text.size() >= sizeof(addr.sun_path)) return shell::unexpected(std::string("socket path too long"));
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);

    // The socket is non-blocking so connect cannot stall past the deadline; SOCK_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return shell::unexpected(errno_text(errno));
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    while (rc < 0 && errno == EINTR) rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    if (rc < 0 && (errno == EINPROGRESS || errno == EAGAIN)) {
        // A full backlog: wait for the listener, then look at the outcome.
        if (auto ready = wait_ready(fd, POLLOUT, deadline); !ready) {
            ::close(fd);
            return shell::unexpected(ready.error());
        }
        // SO_ERROR holds the outcome of the pending connect. It is copied into errno so the common
        // failure branch below reports it.
        int err = 0;
        socklen_t len = sizeof(err);
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        rc = err == 0 ? 0 : -1;
        errno = err;
    }
    if (rc < 0) {
        // errno is saved first because close may overwrite it.
        const int err = errno;
        ::close(fd);
        return shell::unexpected(errno_text(err));
    }
    // Only a listener of this same user may receive the activity.
    ucred cred{};
    socklen_t len = sizeof(cred);
    // A failed credential lookup is treated the same as a socket owned by another user, and the
    // descriptor is closed in both cases.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(fd);
        return shell::unexpected(std::string("socket belongs to another user"));
    }
    return fd;
}

}  // namespace

// Builds the candidate paths. The base folder is the first non-empty value of XDG_RUNTIME_DIR,
// TMPDIR, TMP or TEMP, else /tmp; when XDG_RUNTIME_DIR is set, two fixed subfolders of it are
// added. Each folder gets discord-ipc-0 to discord-ipc-9, with the index as the outer loop, so
// every folder is tried for 0 before any is tried for 1. That makes 30 paths with XDG_RUNTIME_DIR
// set and 10 without.
std::vector<std::filesystem::path> discord_socket_paths(const EnvReader& getenv) {
    auto value = [&](const char* name) -> std::string {
        const char* v = getenv(name);
        // An unset variable becomes empty and is skipped just like an empty one.
        return v != nullptr ? std::string(v) : std::string();
    };
    std::filesystem::path base = "/tmp";
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        if (auto v = value(name); !v.empty()) {
            base = v;
            break;
        }
    }
    std::vector<std::filesystem::path> folders{base};
    if (auto runtime = value("XDG_RUNTIME_DIR"); !runtime.empty()) {
        folders.push_back(std::filesystem::path(runtime) / "app" / "com.discordapp.Discord");
        folders.push_back(std::filesystem::path(runtime) / "snap.discord");
    }
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 10; ++i) {
        for (const auto& folder : folders) paths.push_back(folder / ("discord-ipc-" + std::to_string(i)));
    }
    return paths;
}

shell::Result<std::unique_ptr<IpcTransport>> open_unix_transport(Clock::time_point deadline) {
    std::string last_error = "no Discord client found";
    for (const auto& path : discord_socket_paths([](const char* name) { return std::getenv(name); })) {
        // The deadline is checked before each candidate, so no new attempt starts once time is up.
        if (Clock::now() >= deadline) return shell::unexpected(std::string("timed out"));
        std::error_code ec;
        // Missing and non-socket paths are skipped silently; the error_code overload keeps
        // filesystem errors from throwing.
        if (!std::filesystem::is_socket(path, ec)) continue;
        auto fd = connect_socket(path, deadline);
        if (fd) return unix_socket_transport(*fd);
        // Only the last connect failure is reported; if no path was a socket, the default text is
        // kept.
        last_error = fd.error();
    }
    return shell::unexpected(last_error);
}

// The transport takes ownership of fd and closes it when destroyed.
std::unique_ptr<IpcTransport> unix_socket_transport(int fd) { return std::make_unique<UnixSocketTransport>(fd); }

// The process id is widened to 64 bits for the caller.
std::int64_t current_process_id() { return static_cast<std::int64_t>(::getpid()); }

}  // namespace tevrasol::discord
