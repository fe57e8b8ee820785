#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks. Each path answers a
// scripted reply: status, headers, a body sent in pieces (with delays between them, and
// repeated pieces for large bodies that are never held in memory), with or without a
// declared length, chunked, or broken off. Every connection runs on its own thread and is
// closed after one reply. Unknown paths answer 404.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tevrasol::testing {

struct BodyPiece {
    std::string bytes;
    std::uint64_t repeat = 1;                 // sent this many times
    std::chrono::milliseconds delay{0};       // waited before each sending of `bytes`
};

struct ScriptedReply {
    enum class Length {
        Declared,  // Content-Length: `declared` or else the size of all pieces
        None,      // no length: the body ends when the connection closes
        Chunked,   // Transfer-Encoding: chunked, one chunk per piece sent
    };
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    Length length = Length::Declared;
    std::optional<std::uint64_t> declared;
    std::vector<BodyPiece> pieces;
    // Close the connection after the pieces without ending the body properly (a chunked
    // body then lacks its last chunk; a declared length should exceed what is sent).
    bool break_off = false;

    std::uint64_t body_size() const;

    // Shorthands.
    static ScriptedReply ok(std::string body, std::vector<std::pair<std::string, std::string>> headers = {});
    static ScriptedReply status_only(int status);
    static ScriptedReply redirect(int status, std::string location);
};

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> header(const std::string& name) const;  // exact name, lower case works
};

class HttpTestServer {
public:
    HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;
    // Ends every connection (delays are cut short) and joins all threads.
    ~HttpTestServer();

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path) const;

    // The reply for `path` (the request target without its query).
    void on(const std::string& path, ScriptedReply reply);

    std::vector<RecordedRequest> requests();
    std::size_t hits(const std::string& path);
    // Connections currently being answered.
    int active() const { return active_.load(); }

private:
    void accept_loop();
    void serve(int fd);
    bool send_all(int fd, const char* data, std::size_t size);
    bool pause(std::chrono::milliseconds delay);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> active_{0};
    std::mutex mutex_;
    std::condition_variable stop_cv_;
    std::map<std::string, ScriptedReply> routes_;
    std::vector<RecordedRequest> requests_;
    std::vector<int> open_fds_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace tevrasol::testing
