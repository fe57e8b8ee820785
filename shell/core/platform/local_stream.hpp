#pragma once
// A byte stream to a server process of this same user on this machine, each step with a
// deadline: a Unix stream socket on POSIX systems (posix/local_stream.cpp), a named pipe
// ("\\.\pipe\<name>") on Windows (win32/local_stream.cpp). Errors are short texts:
// "timed out", "connection closed", or the platform's message.
#include <chrono>
#include <filesystem>
#include <span>
#include <string_view>

#include "shell/core/base/result.hpp"
#include "shell/core/platform/handle.hpp"

namespace shell {

class LocalStream {
public:
    using Clock = std::chrono::steady_clock;

    // Whether a server may listen at `endpoint` (a socket is there; a pipe of that name
    // exists), so that connecting is worth a try.
    static bool listening(const std::filesystem::path& endpoint);
    // Connects to `endpoint` before the deadline. A server that runs as another user is
    // refused.
    static Result<LocalStream> connect(const std::filesystem::path& endpoint, Clock::time_point deadline);

    // Out of line: GCC 12, inlining the move out of a Result, reports a false
    // -Wfree-nonheap-object for the Result's error text.
    LocalStream(LocalStream&& other) noexcept;
    LocalStream& operator=(LocalStream&& other) noexcept;
    ~LocalStream();

    // Writes every byte before the deadline.
    Result<void> write_all(std::string_view bytes, Clock::time_point deadline);
    // Fills `out` completely before the deadline (the end of the stream fails too).
    Result<void> read_exact(std::span<char> out, Clock::time_point deadline);

private:
    explicit LocalStream(file_io::Handle handle) : handle_(std::move(handle)) {}
    file_io::Handle handle_;
};

}  // namespace shell
