#pragma once
// The one owner of whatever the platform opens for this program: a file, a folder, a local
// socket or pipe. Every class that holds an open descriptor (or Windows HANDLE) holds it in a
// Handle, which closes it when it goes. Handle::close is defined by each platform side
// (posix/file_io.cpp, win32/file_io.cpp).
#include <cstdint>
#include <system_error>
#include <utility>

namespace shell::file_io {

// Native handle of an open file (a descriptor, or a Windows HANDLE); -1 when closed.
using NativeFile = std::intptr_t;

class Handle {
public:
    Handle() = default;
    explicit Handle(NativeFile file) noexcept : file_(file) {}
    Handle(Handle&& other) noexcept : file_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            if (is_open()) (void)close();
            file_ = other.release();
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (is_open()) (void)close();
    }

    bool is_open() const { return file_ != kClosed; }
    NativeFile get() const { return file_; }
    // Gives the open file up: the caller closes it. The handle is closed afterwards.
    NativeFile release() { return std::exchange(file_, kClosed); }
    // Closes now, with the platform's error (some file systems report a failed write only
    // here); the handle is closed afterwards in any case.
    std::error_code close();

    static constexpr NativeFile kClosed = -1;

private:
    NativeFile file_ = kClosed;
};

}  // namespace shell::file_io
