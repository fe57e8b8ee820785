// The Windows side of local_stream.hpp: a named pipe opened for overlapped I/O, each read and
// write waited on until the deadline. Not built by this Linux build and not tested here: it is
// kept compiling with the mingw-w64 cross compiler. The POSIX side is posix/local_stream.cpp.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "shell/core/platform/local_stream.hpp"

#include <windows.h>

#include <string>
#include <system_error>
#include <vector>

namespace shell {
namespace {

using Clock = LocalStream::Clock;

std::string error_text(DWORD err) {
    return std::error_code(static_cast<int>(err), std::system_category()).message();
}

// The other end went away.
bool closed(DWORD err) {
    return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED || err == ERROR_NO_DATA;
}

DWORD remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<DWORD>(std::min<long long>(left.count(), 1'000'000));
}

file_io::Handle owned(HANDLE handle) {
    return file_io::Handle(reinterpret_cast<file_io::NativeFile>(handle));
}

// The security id of the user a process runs as, as bytes; empty when it cannot be read.
std::vector<unsigned char> user_of(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    const file_io::Handle token_owner = owned(token);
    DWORD size = 0;
    (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return {bytes, bytes + ::GetLengthSid(sid)};
}

// Whether the server end of `pipe` runs as the user of this process.
bool same_user(HANDLE pipe) {
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &server)) return false;
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server);
    if (process == nullptr) return false;
    const file_io::Handle process_owner = owned(process);
    const auto theirs = user_of(process);
    return !theirs.empty() && theirs == user_of(::GetCurrentProcess());
}

DWORD chunk(std::size_t size) {
    return size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
}

// One overlapped read or write, begun by `start`, waited on until the deadline; the number of
// bytes it moved.
template <class Start>
Result<DWORD> transfer(HANDLE pipe, Start start, Clock::time_point deadline) {
    OVERLAPPED op{};
    op.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (op.hEvent == nullptr) return unexpected(error_text(::GetLastError()));
    const file_io::Handle event_owner = owned(op.hEvent);
    if (!start(&op)) {
        const DWORD err = ::GetLastError();
        if (err != ERROR_IO_PENDING)
            return unexpected(closed(err) ? std::string("connection closed") : error_text(err));
        if (::WaitForSingleObject(op.hEvent, remaining_ms(deadline)) != WAIT_OBJECT_0) {
            DWORD ignored = 0;
            ::CancelIoEx(pipe, &op);
            (void)::GetOverlappedResult(pipe, &op, &ignored, TRUE);  // the buffer is ours again
            return unexpected(std::string(LocalStream::kTimedOut));
        }
    }
    DWORD moved = 0;
    if (!::GetOverlappedResult(pipe, &op, &moved, FALSE)) {
        const DWORD err = ::GetLastError();
        return unexpected(closed(err) ? std::string("connection closed") : error_text(err));
    }
    return moved;
}

}  // namespace

const std::string_view LocalStream::kOtherUser = "pipe belongs to another user";

LocalStream::LocalStream(LocalStream&& other) noexcept = default;
LocalStream& LocalStream::operator=(LocalStream&& other) noexcept = default;
LocalStream::~LocalStream() = default;

bool LocalStream::listening(const std::filesystem::path& endpoint) {
    // A pipe whose instances are all busy exists too: waiting for it then times out instead.
    if (::WaitNamedPipeW(endpoint.c_str(), 1)) return true;
    return ::GetLastError() != ERROR_FILE_NOT_FOUND;
}

Result<LocalStream> LocalStream::connect(const std::filesystem::path& endpoint, Clock::time_point deadline,
                                         Absent absent) {
    for (;;) {
        // The server may learn who connects, but may not act as this user.
        const HANDLE pipe =
            ::CreateFileW(endpoint.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            file_io::Handle handle = owned(pipe);
            // Only a server of this same user may receive what is written.
            if (!same_user(pipe)) return unexpected(std::string(kOtherUser));
            return LocalStream(std::move(handle));
        }
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND && absent == Absent::retry) {
            // No pipe of that name yet: its server may still be starting.
            if (remaining_ms(deadline) == 0) return unexpected(error_text(err));
            ::Sleep(50);
            continue;
        }
        if (err != ERROR_PIPE_BUSY) return unexpected(error_text(err));
        // Every instance of the pipe is taken: wait for one to come free.
        const DWORD left = remaining_ms(deadline);
        if (left == 0 || !::WaitNamedPipeW(endpoint.c_str(), left)) return unexpected(std::string(kTimedOut));
    }
}

Result<void> LocalStream::write_all(std::string_view bytes, Clock::time_point deadline) {
    const HANDLE pipe = reinterpret_cast<HANDLE>(handle_.get());
    while (!bytes.empty()) {
        auto moved = transfer(
            pipe,
            [&](OVERLAPPED* op) { return ::WriteFile(pipe, bytes.data(), chunk(bytes.size()), nullptr, op); },
            deadline);
        if (!moved) return unexpected(moved.error());
        if (*moved == 0) return unexpected(std::string("write made no progress"));
        bytes.remove_prefix(*moved);
    }
    return {};
}

Result<void> LocalStream::end_writing() {
    return unexpected(error_text(ERROR_NOT_SUPPORTED));
}

Result<void> LocalStream::read_exact(std::span<char> out, Clock::time_point deadline) {
    const HANDLE pipe = reinterpret_cast<HANDLE>(handle_.get());
    while (!out.empty()) {
        auto moved = transfer(
            pipe,
            [&](OVERLAPPED* op) { return ::ReadFile(pipe, out.data(), chunk(out.size()), nullptr, op); },
            deadline);
        if (!moved) return unexpected(moved.error());
        if (*moved == 0) return unexpected(std::string("connection closed"));
        out = out.subspan(*moved);
    }
    return {};
}

}  // namespace shell
