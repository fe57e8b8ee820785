/*
 * Serves scripted HTTP/1.1 replies on a loopback port that the kernel picks. The constructor binds
 * the socket and starts an acceptor thread, which hands each accepted socket to its own serve
 * thread. serve reads the request head, records it and looks up the reply by target without its
 * query, falling back to 404. It then writes the status, headers and body pieces with their
 * delays, and closes after one reply. One mutex guards the routes, recorded requests, open sockets
 * and threads, while stopping_ and stop_cv_ let the destructor cut connections and delays short
 * before joining every thread.
 */
#include "tests/support/http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tevrasol::testing {
namespace {

// Codes outside the list, such as 418, still get a phrase, so the status line always has three
// parts.
std::string reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// The cast to unsigned char keeps bytes above 127 out of the negative range that tolower does not
// accept.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Each piece counts size times repeat: a 4-byte piece repeated 1000 times plus a 10-byte piece
// gives 4010. serve sends this as Content-Length when no declared value is set.
std::uint64_t ScriptedReply::body_size() const {
    std::uint64_t n = 0;
    for (const auto& p : pieces) n += p.bytes.size() * p.repeat;
    return n;
}

// Status stays at the default 200, and the body is a single piece sent once with no delay.
ScriptedReply ScriptedReply::ok(std::string body, std::vector<std::pair<std::string, std::string>> headers) {
    ScriptedReply r;
    r.headers = std::move(headers);
    r.pieces.push_back({std::move(body), 1, {}});
    return r;
}

// serve starts every request from status_only(404), so targets without a route get this non-empty
// placeholder body.
ScriptedReply ScriptedReply::status_only(int status) {
    ScriptedReply r;
    r.status = status;
    r.pieces.push_back({"error page", 1, {}});
    return r;
}

// The status comes from the caller, e.g. 301, 302 or 307, and the target goes in a Location
// header.
ScriptedReply ScriptedReply::redirect(int status, std::string location) {
    ScriptedReply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    r.pieces.push_back({"moved", 1, {}});
    return r;
}

// Names are compared case-insensitively, and the first match wins when a header name repeats.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (lower(k) == lower(name)) return v;
    }
    return std::nullopt;
}

HttpTestServer::HttpTestServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 256) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

// Order matters here. Connections are shut down under the lock so that blocked recv and send calls
// return, and notify_all wakes any pause. Shutting down the listening socket then makes accept4
// fail, so the acceptor exits and can be joined before threads_ is collected.
HttpTestServer::~HttpTestServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    stop_cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // The threads are swapped out under the lock but joined outside it, because each serve
        // thread takes mutex_ on its way out to drop its fd.
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
}

std::string HttpTestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::on(const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
}

// Returns a copy, so callers can inspect it while serve threads keep appending.
std::vector<RecordedRequest> HttpTestServer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Only the target before the first '?' is compared, so "/a?x=1" and "/a" both count for "/a".
// Requests whose head never completed are not recorded and never count.
std::size_t HttpTestServer::hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) {
        return r.target.substr(0, r.target.find('?')) == path;
    }));
}

void HttpTestServer::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A failure after stopping_ comes from the destructor's shutdown. EINTR and
            // ECONNABORTED are retried, and any other error ends the loop.
            if (stopping_) return;
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        std::lock_guard lock(mutex_);
        // Checked again under the lock, so no connection is registered after the destructor has
        // shut the open sockets down.
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_fds_.push_back(fd);
        threads_.emplace_back([this, fd] { serve(fd); });
    }
}

// Returns false as soon as stopping_ is set, which cuts a delay short. A zero or negative delay
// skips the wait and only reports whether the server is still running.
bool HttpTestServer::pause(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) return !stopping_;
    std::unique_lock lock(mutex_);
    return !stop_cv_.wait_for(lock, delay, [this] { return stopping_.load(); });
}

// Loops because send may write fewer bytes than asked. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE, and any error other than EINTR gives false.
bool HttpTestServer::send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// TCP_NODELAY pushes each small piece out at once, so the client sees the scripted timing between
// pieces.
void HttpTestServer::serve(int fd) {
    ++active_;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::string request;
    char buf[4096];
    // Reads until the blank line that ends the head, or until 65536 or more bytes are buffered.
    // EOF or an error stops the loop early.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
    }

    RecordedRequest rec;
    ScriptedReply reply = ScriptedReply::status_only(404);
    const auto head_end = request.find("\r\n\r\n");
    // Without a complete head nothing is recorded or sent, and the connection is simply closed.
    if (head_end != std::string::npos) {
        std::size_t pos = request.find("\r\n");
        const std::string line = request.substr(0, pos);
        // For "GET /a?x=1 HTTP/1.1", sp1 is 3 and sp2 is 10, which gives the method "GET" and the
        // target "/a?x=1".
        const auto sp1 = line.find(' ');
        const auto sp2 = line.find(' ', sp1 + 1);
        rec.method = line.substr(0, sp1);
        rec.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        // pos sits on the CRLF before each header line and next on the CRLF after it. Lines
        // without a colon are skipped, and leading spaces are trimmed from each value.
        while (pos < head_end) {
            const auto next = request.find("\r\n", pos + 2);
            const std::string h = request.substr(pos + 2, next - pos - 2);
            if (const auto colon = h.find(':'); colon != std::string::npos) {
                auto value = h.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                rec.headers.emplace_back(h.substr(0, colon), value);
            }
            pos = next;
        }
        // The reply is copied out under the lock, so a concurrent on() does not change a reply
        // already being sent.
        std::lock_guard lock(mutex_);
        requests_.push_back(rec);
        if (auto it = routes_.find(rec.target.substr(0, rec.target.find('?'))); it != routes_.end()) reply = it->second;
    }

    if (head_end != std::string::npos) {
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
        for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
        // Declared sends declared when it is set, or else body_size(). None sends no length, so
        // the body ends at close.
        if (reply.length == ScriptedReply::Length::Declared) {
            head += "Content-Length: " + std::to_string(reply.declared.value_or(reply.body_size())) + "\r\n";
        } else if (reply.length == ScriptedReply::Length::Chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        }
        head += "Connection: close\r\n\r\n";
        bool alive = send_all(fd, head.data(), head.size());
        const bool chunked = reply.length == ScriptedReply::Length::Chunked;
        for (const auto& piece : reply.pieces) {
            // Each repetition waits its delay first. An empty piece acts as a pure pause and sends
            // no chunk, since a zero-size chunk would end a chunked body.
            for (std::uint64_t i = 0; alive && i < piece.repeat; ++i) {
                alive = pause(piece.delay);
                if (!alive || piece.bytes.empty()) continue;
                if (chunked) {
                    char size_line[32];
                    // The chunk size is written in hex: 4096 bytes gives "1000\r\n".
                    const int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.bytes.size());
                    alive = send_all(fd, size_line, static_cast<std::size_t>(n));
                }
                alive = alive && send_all(fd, piece.bytes.data(), piece.bytes.size());
                if (chunked) alive = alive && send_all(fd, "\r\n", 2);
            }
        }
        // With break_off set the final zero chunk is left out, so the chunked body stays
        // unfinished.
        if (alive && chunked && !reply.break_off) send_all(fd, "0\r\n\r\n", 5);
    }

    ::shutdown(fd, SHUT_WR);
    // Let the client read what was sent before the socket goes away.
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    {
        // The fd is removed before close, so the destructor never shuts down a descriptor number
        // that another socket may have reused.
        std::lock_guard lock(mutex_);
        open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    }
    ::close(fd);
    // active_ drops only after close, so active() at zero means every connection has been closed
    // on this side.
    --active_;
}

}  // namespace tevrasol::testing
