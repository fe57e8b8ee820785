#pragma once
// The one HTTP client of the program and its shell: plain GETs over libcurl with a streamed
// body, for the downloads and the updater.
//
// One client serves one task (a download: the game file, then the cover) on the thread that
// runs it; it is not shared between threads. A transfer blocks its thread while it waits on
// the network: the worker pool grows when every thread is busy, so other commands keep running.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/base/result.hpp"

namespace shell::http {

inline constexpr long kConnectTimeoutMs = 15'000;
// libcurl's receive buffer. The default 16 KiB costs a few system calls per 16 KiB on a fast
// link; 512 KiB (libcurl's largest) lets one read and one file write move up to half a MiB.
inline constexpr long kReceiveBufferBytes = 512 * 1024;

struct Options {
    std::string user_agent{};
    bool https_only = false;  // else http and https, redirects included
    // A transfer that moves less than one byte a second for this long fails. Unset: a slow but
    // live transfer never times out.
    std::optional<long> stall_seconds{};
};

// The head of the final response (after any redirects).
struct HttpHead {
    long status = 0;
    // The declared body length (Content-Length), when the response declares one.
    std::optional<std::uint64_t> content_length;
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header of that name (names compared without letter case),
    // without surrounding blanks.
    std::optional<std::string> header(std::string_view name) const;
};

enum class Flow { Go, Stop };

// What a streamed GET reports to its caller. `on_head` is called once with the final
// response's head; `on_chunk` with each piece of the body, in order. Either may stop the
// transfer. `keep_waiting`, when set, is asked at least once a second while the transfer runs
// and stops it when it answers false.
struct HttpStreamHandler {
    std::function<Flow(const HttpHead&)> on_head;
    std::function<Flow(std::string_view chunk)> on_chunk;
    std::function<bool()> keep_waiting;
};

struct HttpStreamEnd {
    enum Kind {
        Complete,       // the whole body was handed over
        Stopped,        // a handler asked to stop
        FailedBeforeHead,  // no response: resolution, connection, TLS, protocol, redirects
        FailedInBody,   // the body stream broke off or failed
    };
    Kind kind = Complete;
    std::string error{};   // the client's description of a failure
    std::string reason{};  // the short name of its kind ("Couldn't connect to server", ...)
};

class HttpClient {
public:
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // GET `url` without a body or extra headers; blocks until the transfer ends.
    HttpStreamEnd get(const std::string& url, const HttpStreamHandler& handler);

private:
    friend Result<HttpClient, std::string> http_client(const Options& options);
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A client with a 15 s connect timeout and no overall timeout. Redirects are followed (at
// most 10), over http and https only (or https only). An error is the display text of the
// failure.
Result<HttpClient, std::string> http_client(const Options& options);

}  // namespace shell::http
