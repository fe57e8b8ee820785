// The POSIX side of local_stream.hpp: a Unix stream socket, used without blocking and waited
// on with poll. The Windows side is win32/local_stream.cpp.
#include "shell/core/platform/local_stream.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "shell/core/platform/posix/fd.hpp"
#include "shell/core/platform/posix/unix_socket.hpp"

namespace shell {
namespace {

using Clock = LocalStream::Clock;

// How long connect waits before it tries a busy or absent server again.
constexpr auto kRetryPause = std::chrono::milliseconds(50);

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<int>(std::min<long long>(left.count(), 1'000'000));
}

// Waits until fd is ready for `events`; fails on the deadline.
Result<void> wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remaining_ms(deadline));
        if (n > 0) return {};
        if (n == 0) return unexpected(std::string(LocalStream::kTimedOut));
        if (errno != EINTR) return unexpected(posix::last_error().message());
    }
}

}  // namespace

const std::string_view LocalStream::kOtherUser = "socket belongs to another user";

LocalStream::LocalStream(LocalStream&& other) noexcept = default;
LocalStream& LocalStream::operator=(LocalStream&& other) noexcept = default;
LocalStream::~LocalStream() = default;

bool LocalStream::listening(const std::filesystem::path& endpoint) {
    std::error_code ec;
    return std::filesystem::is_socket(endpoint, ec);
}

Result<LocalStream> LocalStream::connect(const std::filesystem::path& endpoint, Clock::time_point deadline,
                                         Absent absent) {
    const auto addr = posix::socket_address(endpoint);
    if (!addr) return unexpected(std::string("socket path too long"));
    for (;;) {
        file_io::Handle socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!socket.is_open()) return unexpected(posix::last_error().message());
        const int fd = posix::fd_of(socket.get());
        int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
        while (rc < 0 && errno == EINTR)
            rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
        if (rc < 0 && errno == EINPROGRESS) {
            // Connecting goes on: wait for the listener, then look at the outcome.
            if (auto ready = wait_ready(fd, POLLOUT, deadline); !ready) return unexpected(ready.error());
            int err = 0;
            socklen_t len = sizeof(err);
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            rc = err == 0 ? 0 : -1;
            errno = err;
        }
        if (rc == 0) {
            // Only a listener of this same user may receive what is written.
            if (!posix::peer_is_this_user(fd)) return unexpected(std::string(kOtherUser));
            return LocalStream(std::move(socket));
        }
        // A full backlog (EAGAIN) leaves the socket unconnected: try again, as for a server
        // that is not listening yet when the caller waits for one.
        const int err = errno;
        const bool busy = err == EAGAIN || err == EWOULDBLOCK;
        const bool starting = absent == Absent::retry && (err == ENOENT || err == ECONNREFUSED);
        if (!busy && !starting) return unexpected(posix::last_error().message());
        if (Clock::now() >= deadline)
            return unexpected(busy ? std::string(kTimedOut) : std::system_category().message(err));
        std::this_thread::sleep_for(kRetryPause);
    }
}

Result<void> LocalStream::end_writing() {
    if (::shutdown(posix::fd_of(handle_.get()), SHUT_WR) != 0)
        return unexpected(posix::last_error().message());
    return {};
}

Result<void> LocalStream::write_all(std::string_view bytes, Clock::time_point deadline) {
    const int fd = posix::fd_of(handle_.get());
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (auto ready = wait_ready(fd, POLLOUT, deadline); !ready) return ready;
            continue;
        }
        return unexpected(n == 0 ? std::string("write made no progress") : posix::last_error().message());
    }
    return {};
}

Result<void> LocalStream::read_exact(std::span<char> out, Clock::time_point deadline) {
    const int fd = posix::fd_of(handle_.get());
    while (!out.empty()) {
        const ssize_t n = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
        if (n > 0) {
            out = out.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return unexpected(std::string("connection closed"));
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (auto ready = wait_ready(fd, POLLIN, deadline); !ready) return ready;
            continue;
        }
        return unexpected(posix::last_error().message());
    }
    return {};
}

}  // namespace shell
