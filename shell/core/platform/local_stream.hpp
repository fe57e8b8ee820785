#pragma once
// A byte stream to a server process of this same user on this machine, each step with a
// deadline: a Unix stream socket on POSIX systems (posix/local_stream.cpp), a named pipe
// ("\\.\pipe\<name>") on Windows (win32/local_stream.cpp). Errors are short texts:
// kTimedOut, "connection closed", kOtherUser, or the platform's message.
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

    // The errors a caller may tell apart from the others.
    static constexpr std::string_view kTimedOut = "timed out";
    static const std::string_view kOtherUser;  // the server runs as another user

    // What connect does while nobody listens at the endpoint (nothing there, or a socket left
    // by a server that ended): fail at once, or try again until the deadline, for a server
    // that is still starting.
    enum class Absent { fail, retry };

    // Whether a server may listen at `endpoint` (a socket is there; a pipe of that name
    // exists), so that connecting is worth a try.
    static bool listening(const std::filesystem::path& endpoint);
    // Connects to `endpoint` before the deadline; a server too busy to take the connection is
    // waited for. A server that runs as another user is refused.
    static Result<LocalStream> connect(const std::filesystem::path& endpoint, Clock::time_point deadline,
                                       Absent absent = Absent::fail);

    // Out of line: GCC 12, inlining the move out of a Result, reports a false
    // -Wfree-nonheap-object for the Result's error text.
    LocalStream(LocalStream&& other) noexcept;
    LocalStream& operator=(LocalStream&& other) noexcept;
    ~LocalStream();

    // Writes every byte before the deadline.
    Result<void> write_all(std::string_view bytes, Clock::time_point deadline);
    // Fills `out` completely before the deadline (the end of the stream fails too).
    Result<void> read_exact(std::span<char> out, Clock::time_point deadline);
    // Tells the server that nothing more will be written (it reads the end of the stream);
    // reading goes on. A socket only: a pipe has no such half-close, and fails.
    Result<void> end_writing();

private:
    explicit LocalStream(file_io::Handle handle) : handle_(std::move(handle)) {}
    file_io::Handle handle_;
};

}  // namespace shell
