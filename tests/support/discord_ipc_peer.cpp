/*
 * Listening, accepting and serving each run on their own threads. start() launches one accept
 * thread, and each accepted connection gets a serving thread; every thread is kept in threads_
 * under mutex_. A serving thread reads each frame, records it into frames_ (waking wait_for
 * through changed_) and then answers as the atomics handshake_, commands_, delay_ms_ and
 * ping_first_ say, which a test may change while connections are open. stop() sets stopping_,
 * shuts down the open sockets and joins every thread. The loops poll with 20 ms time-outs, so they
 * notice stopping_ soon after it is set.
 */
#include "tests/support/discord_ipc_peer.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tevrasol::testing {
namespace {

using json = nlohmann::json;

// The header is the opcode and then the body length, each as four bytes with the lowest byte
// first: opcode 1 with a 300-byte body gives 01 00 00 00 2C 01 00 00.
std::string frame_bytes(std::uint32_t opcode, const std::string& body) {
    std::string out(8, '\0');
    const auto len = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>((opcode >> (8 * i)) & 0xFF);
        out[static_cast<std::size_t>(4 + i)] = static_cast<char>((len >> (8 * i)) & 0xFF);
    }
    return out + body;
}

// send may write only part of the bytes, so it repeats until all are out. MSG_NOSIGNAL turns a
// closed socket into an error instead of a SIGPIPE that ends the process; EINTR retries, any other
// failure returns false.
bool send_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool send_frame(int fd, std::uint32_t opcode, const json& body) { return send_all(fd, frame_bytes(opcode, body.dump())); }

}  // namespace

DiscordIpcPeer::DiscordIpcPeer(std::filesystem::path socket_path) : path_(std::move(socket_path)) {}

DiscordIpcPeer::~DiscordIpcPeer() { stop(); }

void DiscordIpcPeer::start() {
    // Stopping first lets start() be called on a peer that is already running. stopping_ is
    // cleared only after that, because stop() leaves it true.
    stop();
    stopping_.store(false);
    std::filesystem::create_directories(path_.parent_path());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    ::unlink(path_.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("peer cannot listen: ") + std::strerror(errno));
    }
    std::lock_guard lock(mutex_);
    listen_fd_ = fd;
    threads_.emplace_back([this, fd] { accept_loop(fd); });
}

void DiscordIpcPeer::stop() {
    // The threads are taken out under the lock and joined without it, because both the serving
    // threads and the accept loop lock mutex_ on their way; joining while holding it would wait
    // forever.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_.store(true);
        // shutdown rather than close: each serving thread still owns its descriptor and closes it
        // itself after removing it from open_fds_.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    // The listener is closed only once the accept thread has been joined, so that thread never
    // polls a closed descriptor.
    std::lock_guard lock(mutex_);
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        ::unlink(path_.c_str());
    }
}

// stopping_ stays false here: serving threads see the connection end and exit, while the accept
// loop goes on taking new connections with the next numbers.
void DiscordIpcPeer::drop_connections() {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
}

// A copy is returned so callers can walk it without holding the lock.
std::vector<DiscordIpcPeer::Received> DiscordIpcPeer::frames() {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::vector<DiscordIpcPeer::Received> DiscordIpcPeer::frames(std::uint32_t opcode) {
    std::vector<Received> out;
    // Filters a snapshot taken through frames(), outside the lock.
    for (auto& f : frames()) {
        if (f.opcode == opcode) out.push_back(f);
    }
    return out;
}

int DiscordIpcPeer::accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
}

bool DiscordIpcPeer::wait_for(const std::function<bool(const std::vector<Received>&)>& ready,
                              std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // `ready` runs with mutex_ held, on the frames_ vector itself, at each notify and wake-up, so
    // it must not call frames() or any other member that locks.
    return changed_.wait_for(lock, timeout, [&] { return ready(frames_); });
}

void DiscordIpcPeer::record(int connection, std::uint32_t opcode, const std::string& body) {
    // Parsing without exceptions means a body that is not JSON is stored as a discarded value
    // instead of throwing on the connection's thread.
    Received frame{connection, opcode, json::parse(body, nullptr, false)};
    // The callback runs before the lock is taken, so a slow callback does not hold up other
    // threads, and it may run at the same time on several connection threads.
    if (on_frame) on_frame(frame);
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(frame));
    changed_.notify_all();
}

// Sleeps in 5 ms steps and returns false once stopping_ is set, so a stopping peer drops the
// connection instead of answering late.
bool DiscordIpcPeer::pause(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
        if (stopping_.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping_.load();
}

void DiscordIpcPeer::accept_loop(int listen_fd) {
    while (!stopping_.load()) {
        pollfd p{listen_fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        // stop() sets stopping_ and takes threads_ under this same lock, so a connection accepted
        // after that point is closed here rather than starting a thread that would never be
        // joined.
        if (stopping_.load()) {
            ::close(fd);
            break;
        }
        const int connection = ++accepted_;
        open_fds_.insert(fd);
        threads_.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
}

void DiscordIpcPeer::serve(int fd, int connection) {
    // Returns false on stop, on the other side closing or on an error; a poll time-out just tries
    // again.
    auto read_exact = [&](char* out, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            if (stopping_.load()) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t r = ::recv(fd, out + got, n - got, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    };
    const auto delay = [&] { return std::chrono::milliseconds(delay_ms_.load()); };

    for (;;) {
        char header[8];
        if (!read_exact(header, 8)) break;
        std::uint32_t opcode = 0, length = 0;
        for (int i = 0; i < 4; ++i) {
            opcode |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
            length |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[4 + i])) << (8 * i);
        }
        // Bodies over 1 MiB (1048576 bytes) end the connection before anything is allocated.
        if (length > (1u << 20)) break;
        std::string body(length, '\0');
        if (!read_exact(body.data(), length)) break;
        // The frame is recorded before any answer, so wait_for sees it even when the answer is
        // dropped or held back.
        record(connection, opcode, body);
        const json message = json::parse(body, nullptr, false);

        if (opcode == 0) {
            const Answer a = handshake_.load();
            if (a == Answer::drop) break;
            if (a == Answer::silent) continue;
            if (!pause(delay())) break;
            if (a == Answer::refuse) {
                // Refusal is a close frame (opcode 2) followed by ending the connection.
                send_frame(fd, 2, json{{"code", 4000}, {"message", "Invalid Client ID"}});
                break;
            }
            send_frame(fd, 1,
                       json{{"cmd", "DISPATCH"},
                            {"evt", "READY"},
                            {"nonce", nullptr},
                            {"data", {{"v", 1}, {"user", {{"id", "1"}, {"username", "peer"}}}}}});
        } else if (opcode == 1) {
            const Answer a = commands_.load();
            if (a == Answer::drop) break;
            if (a == Answer::silent) continue;
            // The ping (opcode 3) carries the connection number and goes out before the delay and
            // the answer.
            if (ping_first_.load()) send_frame(fd, 3, json{{"ping", connection}});
            if (!pause(delay())) break;
            // The nonce is echoed, or null when the message is not an object or has none.
            const json nonce = message.is_object() ? message.value("nonce", json()) : json();
            if (a == Answer::refuse) {
                send_frame(fd, 1,
                           json{{"cmd", "SET_ACTIVITY"},
                                {"evt", "ERROR"},
                                {"nonce", nonce},
                                {"data", {{"code", 4000}, {"message", "child \"activity\" fails"}}}});
            } else {
                json data = nullptr;
                // The answer's data echoes args.activity when the command carries one, and is
                // otherwise null.
                if (message.is_object() && message.contains("args") && message["args"].contains("activity")) {
                    data = message["args"]["activity"];
                }
                send_frame(fd, 1, json{{"cmd", "SET_ACTIVITY"}, {"evt", nullptr}, {"nonce", nonce}, {"data", data}});
            }
        } else if (opcode == 2) {
            // A close frame from the other side ends the connection without a reply.
            break;
        } else if (opcode == 3) {
            // A ping is answered with a pong (opcode 4) carrying the same body bytes, not
            // re-encoded.
            send_all(fd, frame_bytes(4, body));
        }
    }
    // The descriptor is removed under the lock before it is closed, so stop() and drop_connections
    // never shut down a number that was closed and then handed out again.
    std::lock_guard lock(mutex_);
    open_fds_.erase(fd);
    ::close(fd);
}

}  // namespace tevrasol::testing
