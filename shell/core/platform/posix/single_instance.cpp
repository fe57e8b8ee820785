// The Linux side of the single-instance hand-over: a lock file and a Unix socket.
#include "shell/core/platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>

#include "shell/core/base/logging.hpp"
#include "shell/core/platform/local_stream.hpp"
#include "shell/core/platform/paths.hpp"
#include "shell/core/platform/posix/fd.hpp"
#include "shell/core/platform/posix/unix_socket.hpp"

namespace shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxMessage = kMaxInstanceMessage;
// The single byte sent back once a hand-over was handled; any other byte, or none, counts as a
// refusal.
constexpr char kAck = 0x06;
// Each accepted connection has this long from the moment it is accepted to send its whole message
// and close its writing side.
constexpr auto kServeTimeout = std::chrono::seconds(2);
// The most connections read at once; when the limit is reached, the oldest is dropped to make
// room.
constexpr std::size_t kMaxPeers = 256;
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kAckTimeout = std::chrono::seconds(5);

auto log() { return logging::logger("shell::single_instance"); }

std::string sys_error(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Checks that `dir` is a real folder of this user that nobody else may enter.
Result<void> check_private_dir(const std::filesystem::path& dir) {
    struct stat st {};
    // lstat, so a link in place of the folder fails the folder test. The folder must belong to the
    // real user and have no group or other bits: 0700 passes, 0750 fails.
    if (::lstat(dir.c_str(), &st) != 0) return unexpected(sys_error("cannot inspect " + dir.string(), errno));
    if (!S_ISDIR(st.st_mode)) return unexpected(dir.string() + " is not a folder");
    if (st.st_uid != ::getuid()) return unexpected(dir.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0) return unexpected(dir.string() + " is open to other users");
    return {};
}

// Sends the message, ends it, and waits for the acknowledgement.
Result<void> hand_over(const std::filesystem::path& socket_path, const InstanceArgs& self) {
    // The running instance may hold the lock but not listen yet: try again for a while.
    auto stream =
        LocalStream::connect(socket_path, Clock::now() + kConnectTimeout, LocalStream::Absent::retry);
    if (!stream) {
        // connect reports another user's socket through this exact text, which is why it is
        // compared here.
        if (stream.error() == LocalStream::kOtherUser)
            return unexpected(std::string("the running instance belongs to another user"));
        return unexpected("cannot reach the running instance: " + stream.error());
    }
    if (auto sent = stream->write_all(encode_instance_args(self), Clock::now() + kAckTimeout); !sent) {
        if (sent.error() == LocalStream::kTimedOut)
            return unexpected(std::string("timed out sending to the running instance"));
        return unexpected("cannot send to the running instance: " + sent.error());
    }
    (void)stream->end_writing();
    // Closing the writing side tells the running instance the message is complete, since it reads
    // to the end of the stream; only then is the one-byte answer awaited.
    char ack = 0;
    auto answered = stream->read_exact({&ack, 1}, Clock::now() + kAckTimeout);
    if (!answered && answered.error() == LocalStream::kTimedOut)
        return unexpected(std::string("the running instance did not answer"));
    // A closed connection, any other error and a wrong byte all count as a refusal.
    if (!answered || ack != kAck)
        return unexpected(std::string("the running instance refused the hand-over"));
    return {};
}

}  // namespace

Result<std::filesystem::path> instance_dir(std::string_view app_id) {
    // The identifier becomes a single path component, so empty values, values containing a slash,
    // . and .. are refused.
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
        // In the shared temp folder the name carries the user id, e.g. app-1000 for user 1000.
        dir = tmp / (std::string(app_id) + "-" + std::to_string(::getuid()));
    }
    // A folder that already exists is accepted here and then checked, since its owner and
    // permissions are not known.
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
    const auto addr = posix::socket_address(socket_path);
    if (!addr) return unexpected("socket path too long: " + socket_path.string());

    file_io::Handle lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.is_open()) return unexpected(sys_error("cannot open " + lock_path.string(), errno));
    // The process holding the exclusive flock is the running instance; the lock lasts as long as
    // this descriptor stays open.
    if (::flock(posix::fd_of(lock.get()), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        lock.close();
        // EWOULDBLOCK means another instance holds the lock: the arguments are handed to it, and
        // an empty pointer tells the caller this process is not the running instance.
        if (err != EWOULDBLOCK) return unexpected(sys_error("cannot lock " + lock_path.string(), err));
        auto handed = hand_over(socket_path, self);
        if (!handed) return unexpected(handed.error());
        return std::unique_ptr<SingleInstance>();
    }

    // We are the running instance; a socket file left by a crashed one is replaced.
    ::unlink(socket_path.c_str());
    // Every way out below closes the socket first and releases the lock (declared before it) last.
    file_io::Handle listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.is_open()) return unexpected(sys_error("cannot create socket", errno));
    const int listen_fd = posix::fd_of(listener.get());
    // chmod before listen restricts the socket to this user before any connection can be queued.
    if (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listen_fd, SOMAXCONN) != 0) {
        return unexpected(sys_error("cannot listen on " + socket_path.string(), errno));
    }
    file_io::Handle wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.is_open()) {
        const int err = errno;
        listener.close();
        ::unlink(socket_path.c_str());
        return unexpected(sys_error("cannot create eventfd", err));
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(
        socket_path, std::move(lock), std::move(listener), std::move(wake), std::move(on_second_start)));
}

SingleInstance::SingleInstance(std::filesystem::path socket_path, file_io::Handle lock,
                               file_io::Handle listener, file_io::Handle wake, Callback callback)
    : socket_path_(std::move(socket_path)),
      lock_(std::move(lock)),
      listener_(std::move(listener)),
      wake_(std::move(wake)),
      callback_(std::move(callback)) {
    // The thread starts last, once every member it uses is set.
    thread_ = std::thread([this] { listen_loop(); });
}

SingleInstance::~SingleInstance() {
    const std::uint64_t one = 1;
    (void)!::write(posix::fd_of(wake_.get()), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    listener_.close();
    wake_.close();
    ::unlink(socket_path_.c_str());
    lock_.close();  // releases the lock last, after the socket is gone
}

namespace {

// One hand-over connection being read. Every connection is served by the one listener thread
// at the same time as the others, so a peer that stays silent or sends slowly only holds its
// own slot until its deadline.
struct Peer {
    file_io::Handle socket;
    Clock::time_point deadline;
    std::string message;
};

enum class ReadState { More, Complete, Dropped };

// Reads what `peer` has sent so far: more may follow, the peer finished its message, or the
// connection is to be dropped.

ReadState read_peer(Peer& peer) {
    // Reads until the socket has nothing more for now (More), the peer closes its writing side
    // (Complete), or an error or a message longer than kMaxMessage ends the connection (Dropped).
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(posix::fd_of(peer.socket.get()), buffer, sizeof buffer, 0);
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
    auto drop = [&peers](std::size_t i) { peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i)); };
    std::vector<pollfd> fds;
    for (;;) {
        const auto now = Clock::now();
        // Expired peers are removed first, walking backwards so that erasing one does not skip the
        // next.
        for (std::size_t i = peers.size(); i-- > 0;) {
            if (peers[i].deadline <= now) {
                log()->warn("dropped a hand-over connection that sent no complete message");
                drop(i);
            }
        }
        // poll waits without limit when no peer is pending, otherwise until the nearest deadline,
        // rounded up so it does not wake early: 1.2 ms left gives 2.
        int timeout = -1;
        for (const auto& peer : peers) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(peer.deadline - now).count();
            if (timeout < 0 || left < timeout) timeout = static_cast<int>(std::max<std::int64_t>(left, 0));
        }
        fds.clear();
        // Entry 0 is the listener, entry 1 the wake eventfd, and peer i sits at i + 2.
        fds.push_back({posix::fd_of(listener_.get()), POLLIN, 0});
        fds.push_back({posix::fd_of(wake_.get()), POLLIN, 0});
        for (const auto& peer : peers) fds.push_back({posix::fd_of(peer.socket.get()), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            log()->error("single-instance listener stopped: {}", std::strerror(errno));
            break;
        }
        // Any event on the eventfd means the destructor asked the loop to stop.
        if (fds[1].revents != 0) break;

        // Peers first: their indexes match the poll entries until the list changes.
        for (std::size_t i = peers.size(); i-- > 0;) {
            if (fds[i + 2].revents == 0) continue;
            switch (read_peer(peers[i])) {
                case ReadState::More: break;
                case ReadState::Complete:
                    // finish answers on the peer's socket before drop closes it.
                    finish(posix::fd_of(peers[i].socket.get()), peers[i].message);
                    [[fallthrough]];
                case ReadState::Dropped: drop(i); break;
            }
        }
        if ((fds[0].revents & POLLIN) == 0) continue;
        for (;;) {
            // Accepts until the non-blocking listener has no connection left to give.
            file_io::Handle peer(
                ::accept4(posix::fd_of(listener_.get()), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!peer.is_open()) break;
            if (!posix::peer_is_this_user(posix::fd_of(peer.get()))) {
                log()->warn("refused a hand-over connection from another user");
                // A refused connection is closed as `peer` goes out of scope.
                continue;
            }
            // A flood of connections evicts the oldest one, never the newest: a real second
            // start always gets its turn.
            if (peers.size() >= kMaxPeers) {
                log()->warn("dropped the oldest of too many hand-over connections");
                drop(0);
            }
            peers.push_back(Peer{std::move(peer), Clock::now() + kServeTimeout, {}});
        }
    }
}

void SingleInstance::finish(int fd, std::string_view message) {
    auto decoded = decode_instance_args(message);
    // A message that does not decode gets no acknowledgement, so the sender reports a refusal.
    if (!decoded) {
        log()->warn("ignored a malformed hand-over message");
        return;
    }
    // The callback runs on the listener thread; an exception from it is logged, and the hand-over
    // is still acknowledged.
    try {
        if (callback_) callback_(std::move(*decoded));
    } catch (const std::exception& e) {
        log()->error("second-start handler failed: {}", e.what());
    }
    (void)::send(fd, &kAck, 1, MSG_NOSIGNAL);
}

}  // namespace shell
