#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "shell/core/platform/local_stream.hpp"
#include "tests/support/temp_dir.hpp"

using shell::LocalStream;
using tevrasol::testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A socket bound at `path`; listening with the given backlog when it is not negative.
int bound_socket(const fs::path& path, int backlog) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (backlog >= 0) {
        EXPECT_EQ(::listen(fd, backlog), 0);
    }
    return fd;
}

auto in(std::chrono::milliseconds ms) {
    return LocalStream::Clock::now() + ms;
}

std::string message_of(int err) {
    return std::error_code(err, std::system_category()).message();
}

}  // namespace

// A server whose backlog is full is waited for until the deadline, never taken for a stranger.
TEST(LocalStream, ABusyServerIsWaitedFor) {
    TempDir dir;
    const auto path = dir.path() / "busy.sock";
    const int server = bound_socket(path, 0);
    auto first = LocalStream::connect(path, in(1000ms));  // fills the backlog: nobody accepts yet
    ASSERT_TRUE(first) << first.error();

    auto refused = LocalStream::connect(path, in(200ms));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), LocalStream::kTimedOut);

    std::thread accept_later([server] {
        std::this_thread::sleep_for(150ms);
        ::close(::accept(server, nullptr, nullptr));
    });
    auto second = LocalStream::connect(path, in(5000ms));
    accept_later.join();
    EXPECT_TRUE(second) << second.error();
    ::close(server);
}

// Nobody listening: connect fails at once, or, asked to, waits for a server that is starting.
TEST(LocalStream, AnAbsentServerFailsOrIsWaitedFor) {
    TempDir dir;
    const auto missing = dir.path() / "missing.sock";
    auto at_once = LocalStream::connect(missing, in(5000ms));
    ASSERT_FALSE(at_once);
    EXPECT_EQ(at_once.error(), message_of(ENOENT));

    // A socket file left by a server that ended: retried until the deadline, then its error.
    const auto stale = dir.path() / "stale.sock";
    ::close(bound_socket(stale, -1));
    auto gone = LocalStream::connect(stale, in(200ms), LocalStream::Absent::retry);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), message_of(ECONNREFUSED));

    const auto starting = dir.path() / "starting.sock";
    int server = -1;
    std::thread start_later([&] {
        std::this_thread::sleep_for(150ms);
        server = bound_socket(starting, 1);
    });
    auto waited = LocalStream::connect(starting, in(5000ms), LocalStream::Absent::retry);
    start_later.join();
    EXPECT_TRUE(waited) << waited.error();
    ::close(server);
}
