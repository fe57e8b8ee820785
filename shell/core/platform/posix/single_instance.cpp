// The Linux side of the single-instance hand-over: a lock file and a Unix socket.
#include "shell/core/platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>

#include "shell/core/base/logging.hpp"
#include "shell/core/platform/paths.hpp"

namespace shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxMessage = kMaxInstanceMessage;
constexpr char kAck = 0x06;
constexpr auto kServeTimeout = std::chrono::seconds(2);
constexpr std::size_t kMaxPeers = 256;
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kAckTimeout = std::chrono::seconds(5);

auto log() { return logging::logger("shell::single_instance"); }

std::string sys_error(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Waits until `fd` has `events` or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string s = path.string();
    if (s.size() >= sizeof addr.sun_path) return unexpected("socket path too long: " + s);
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return addr;
}

// Checks that `dir` is a real folder of this user that nobody else may enter.
Result<void> check_private_dir(const std::filesystem::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return unexpected(sys_error("cannot inspect " + dir.string(), errno));
    if (!S_ISDIR(st.st_mode)) return unexpected(dir.string() + " is not a folder");
    if (st.st_uid != ::getuid()) return unexpected(dir.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0) return unexpected(dir.string() + " is open to other users");
    return {};
}

Result<void> send_all(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        if (!wait_for(fd, POLLOUT, deadline)) return unexpected(std::string("timed out sending to the running instance"));
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return unexpected(sys_error("cannot send to the running instance", errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> hand_over(const std::filesystem::path& socket_path, const InstanceArgs& self) {
    auto addr = socket_address(socket_path);
    if (!addr) return unexpected(addr.error());
    const auto connect_deadline = Clock::now() + kConnectTimeout;
    int fd = -1;
    // The running instance may hold the lock but not listen yet: try again for a while.
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return unexpected(sys_error("cannot create socket", errno));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) break;
        const int err = errno;
        ::close(fd);
        if ((err != ENOENT && err != ECONNREFUSED) || Clock::now() >= connect_deadline) {
            return unexpected(sys_error("cannot reach the running instance", err));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto close_fd = [fd] { ::close(fd); };
    if (!same_user(fd)) {
        close_fd();
        return unexpected(std::string("the running instance belongs to another user"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (auto sent = send_all(fd, encode_instance_args(self), Clock::now() + kAckTimeout); !sent) {
        close_fd();
        return sent;
    }
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    const auto deadline = Clock::now() + kAckTimeout;
    for (;;) {
        if (!wait_for(fd, POLLIN, deadline)) {
            close_fd();
            return unexpected(std::string("the running instance did not answer"));
        }
        const ssize_t n = ::recv(fd, &ack, 1, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        close_fd();
        if (n == 1 && ack == kAck) return {};
        return unexpected(std::string("the running instance refused the hand-over"));
    }
}

}  // namespace

Result<std::filesystem::path> instance_dir(std::string_view app_id) {
    if (app_id.empty() || app_id.find('/') != std::string_view::npos || app_id == "." || app_id == "..") {
        return unexpected("invalid application identifier: " + std::string(app_id));
    }
    std::filesystem::path dir;
    if (auto runtime = paths::runtime_dir()) {
        dir = *runtime / std::string(app_id);
    } else {
        std::error_code ec;
        auto tmp = std::filesystem::temp_directory_path(ec);
        if (ec) tmp = "/tmp";
        dir = tmp / (std::string(app_id) + "-" + std::to_string(::getuid()));
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return unexpected(sys_error("cannot create " + dir.string(), errno));
    }
    if (auto ok = check_private_dir(dir); !ok) return unexpected(ok.error());
    return dir;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::filesystem::path& dir,
                                                              const InstanceArgs& self, Callback on_second_start) {
    const auto lock_path = dir / "instance.lock";
    const auto socket_path = dir / "instance.sock";
    auto addr = socket_address(socket_path);
    if (!addr) return unexpected(addr.error());

    const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return unexpected(sys_error("cannot open " + lock_path.string(), errno));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(lock_fd);
        if (err != EWOULDBLOCK) return unexpected(sys_error("cannot lock " + lock_path.string(), err));
        auto handed = hand_over(socket_path, self);
        if (!handed) return unexpected(handed.error());
        return std::unique_ptr<SingleInstance>();
    }

    // We are the running instance; a socket file left by a crashed one is replaced.
    ::unlink(socket_path.c_str());
    const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd < 0) {
        const int err = errno;
        ::close(lock_fd);
        return unexpected(sys_error("cannot create socket", err));
    }
    if (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listen_fd, SOMAXCONN) != 0) {
        const int err = errno;
        ::close(listen_fd);
        ::close(lock_fd);
        return unexpected(sys_error("cannot listen on " + socket_path.string(), err));
    }
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        const int err = errno;
        ::close(listen_fd);
        ::unlink(socket_path.c_str());
        ::close(lock_fd);
        return unexpected(sys_error("cannot create eventfd", err));
    }
    return std::unique_ptr<SingleInstance>(
        new SingleInstance(socket_path, lock_fd, listen_fd, wake_fd, std::move(on_second_start)));
}

SingleInstance::SingleInstance(std::filesystem::path socket_path, int lock_fd, int listen_fd, int wake_fd,
                               Callback callback)
    : socket_path_(std::move(socket_path)),
      lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      wake_fd_(wake_fd),
      callback_(std::move(callback)) {
    thread_ = std::thread([this] { listen_loop(); });
}

SingleInstance::~SingleInstance() {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    ::close(wake_fd_);
    ::unlink(socket_path_.c_str());
    ::close(lock_fd_);  // releases the lock last, after the socket is gone
}

namespace {

// One hand-over connection being read. Every connection is served by the one listener thread
// at the same time as the others, so a peer that stays silent or sends slowly only holds its
// own slot until its deadline.
struct Peer {
    int fd = -1;
    Clock::time_point deadline;
    std::string message;
};

enum class ReadState { More, Complete, Dropped };

// Reads what `peer` has sent so far: more may follow, the peer finished its message, or the
// connection is to be dropped.

ReadState read_peer(Peer& peer) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, 0);
        if (n == 0) return ReadState::Complete;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadState::More;
            return ReadState::Dropped;
        }
        peer.message.append(buffer, static_cast<std::size_t>(n));
        if (peer.message.size() > kMaxMessage) {
            log()->warn("dropped an oversized hand-over message");
            return ReadState::Dropped;
        }
    }
}

}  // namespace

void SingleInstance::listen_loop() {
    std::vector<Peer> peers;
    auto drop = [&peers](std::size_t i) {
        ::close(peers[i].fd);
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
    };
    std::vector<pollfd> fds;
    for (;;) {
        const auto now = Clock::now();
        for (std::size_t i = peers.size(); i-- > 0;) {
            if (peers[i].deadline <= now) {
                log()->warn("dropped a hand-over connection that sent no complete message");
                drop(i);
            }
        }
        int timeout = -1;
        for (const auto& peer : peers) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(peer.deadline - now).count();
            if (timeout < 0 || left < timeout) timeout = static_cast<int>(std::max<std::int64_t>(left, 0));
        }
        fds.clear();
        fds.push_back({listen_fd_, POLLIN, 0});
        fds.push_back({wake_fd_, POLLIN, 0});
        for (const auto& peer : peers) fds.push_back({peer.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            log()->error("single-instance listener stopped: {}", std::strerror(errno));
            break;
        }
        if (fds[1].revents != 0) break;

        // Peers first: their indexes match the poll entries until the list changes.
        for (std::size_t i = peers.size(); i-- > 0;) {
            if (fds[i + 2].revents == 0) continue;
            switch (read_peer(peers[i])) {
                case ReadState::More: break;
                case ReadState::Complete: finish(peers[i].fd, peers[i].message); [[fallthrough]];
                case ReadState::Dropped: drop(i); break;
            }
        }
        if ((fds[0].revents & POLLIN) == 0) continue;
        for (;;) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) break;
            if (!same_user(fd)) {
                log()->warn("refused a hand-over connection from another user");
                ::close(fd);
                continue;
            }
            // A flood of connections evicts the oldest one, never the newest: a real second
            // start always gets its turn.
            if (peers.size() >= kMaxPeers) {
                log()->warn("dropped the oldest of too many hand-over connections");
                drop(0);
            }
            peers.push_back(Peer{fd, Clock::now() + kServeTimeout, {}});
        }
    }
    for (const auto& peer : peers) ::close(peer.fd);
}

void SingleInstance::finish(int fd, std::string_view message) {
    auto decoded = decode_instance_args(message);
    if (!decoded) {
        log()->warn("ignored a malformed hand-over message");
        return;
    }
    try {
        if (callback_) callback_(std::move(*decoded));
    } catch (const std::exception& e) {
        log()->error("second-start handler failed: {}", e.what());
    }
    (void)::send(fd, &kAck, 1, MSG_NOSIGNAL);
}

}  // namespace shell
