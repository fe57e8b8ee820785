/*
 * Tests the single-instance handover over a Unix socket in a private runtime folder. The first
 * claim in a folder becomes the primary and starts a listener that passes each later start's
 * arguments and working folder to its callback. A later claim sends its encoded arguments there
 * and reports that the caller should exit. The tests also check the codec, the dropping of
 * malformed or silent peers, recovery from a stale socket file, removal of the socket when the
 * primary ends, and the folder's permission and link checks.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/platform/single_instance.hpp"
#include "tests/support/temp_dir.hpp"

using tevrasol::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Collects second starts delivered on the listener thread.
struct Inbox {
    // The listener thread fills got and the test reads it, so every access takes this mutex.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<shell::InstanceArgs> got;
    shell::SingleInstance::Callback fn() {
        return [this](shell::InstanceArgs a) {
            std::lock_guard lock(mutex);
            got.push_back(std::move(a));
            cv.notify_all();
        };
    }
    std::vector<shell::InstanceArgs> wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        // Waits at most ten seconds and returns whatever arrived, so a lost message shows as a
        // size mismatch instead of a hang.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; });
        return got;
    }
};

// Connects to the socket, sends raw bytes and closes; answers the byte the listener sent back.
std::string send_raw(const fs::path& socket_path, std::string_view bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path.c_str());
    // Once connected, the bytes go out with MSG_NOSIGNAL, so a listener that already hung up
    // cannot raise SIGPIPE here; shutting the write side then marks the message complete while the
    // reply can still be read.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "connect failed";
    }
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buf[8];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    // An empty answer means the listener closed without sending anything back.
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

TEST(SingleInstance, MessageCodec) {
    // The arguments include 8 bytes of invalid UTF-8 with an embedded NUL, plus an empty string,
    // and both must survive the round trip unchanged.
    const shell::InstanceArgs a{{"/usr/bin/tevrasol", "tevrasol://play/x", std::string("bad\xff\0utf", 8), ""}, "/home/u"};
    EXPECT_EQ(shell::decode_instance_args(shell::encode_instance_args(a)), a);
    const std::string good = shell::encode_instance_args(a);
    // Refused inputs: empty, the tag alone, the good message one byte short or one byte long, and
    // altered headers.
    for (std::string bad : {std::string(), std::string("TVSI"), good.substr(0, good.size() - 1), good + "x",
                            std::string("TVSI\x02") + good.substr(5), std::string("TVSI\x01\xff\xff\xff\xff", 9),
                            std::string("TVSI\x01\x01\0\0\0\xff\xff\xff\x7f", 13)}) {
        EXPECT_FALSE(shell::decode_instance_args(bad)) << bad.size();
    }
}

TEST(SingleInstance, SecondStartHandsOverAndStaleSocketsDoNotBlock) {
    TempDir dir;
    // A socket file left by a crashed instance: bound, never unlinked, nobody listening.
    {
        // Bound and then closed without unlinking, the file exists but refuses connections, as
        // after a crash.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, (dir.path() / "instance.sock").c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    Inbox inbox;
    auto primary = shell::SingleInstance::claim(dir.path(), {{"tevrasol"}, "/"}, inbox.fn());
    ASSERT_TRUE(primary) << primary.error();
    // True means this process is now the primary; the outer result fails only when claiming itself
    // fails.
    ASSERT_TRUE(*primary);

    // Garbage, a truncated message and a silent peer are dropped; the listener stays up.
    EXPECT_EQ(send_raw((*primary)->socket_path(), "GET / HTTP/1.1\r\n\r\n"), "");
    EXPECT_EQ(send_raw((*primary)->socket_path(), std::string("TVSI\x01\x05\0\0\0", 9)), "");
    EXPECT_EQ(send_raw((*primary)->socket_path(), ""), "");

    const shell::InstanceArgs second{{"/usr/bin/tevrasol", "tevrasol://play/some-game"}, "/tmp/work dir"};
    // The second claim needs no callback because it only sends.
    auto handed = shell::SingleInstance::claim(dir.path(), second, nullptr);
    ASSERT_TRUE(handed) << handed.error();
    EXPECT_FALSE(*handed);  // no instance: the caller exits
    auto got = inbox.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], second);

    // Once the running instance ends, the next start runs by itself.
    primary->reset();
    // Ending the primary removes its socket file.
    EXPECT_FALSE(fs::exists(dir.path() / "instance.sock"));
    auto next = shell::SingleInstance::claim(dir.path(), {{"tevrasol"}, "/"}, nullptr);
    ASSERT_TRUE(next);
    EXPECT_TRUE(*next);
}

TEST(SingleInstance, IdlePeersDoNotHoldUpASecondStart) {
    TempDir dir;
    Inbox inbox;
    auto primary = shell::SingleInstance::claim(dir.path(), {{"tevrasol"}, "/"}, inbox.fn());
    ASSERT_TRUE(primary && *primary);
    // 200 peers connect and stay silent; each connect must go through while the others wait.
    std::vector<int> idle;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (*primary)->socket_path().c_str());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Nonblocking connects fail while the listener's backlog is full, so retrying every 5 ms for
    // up to 10 s tests whether the listener keeps accepting while earlier peers sit silent.
    while (idle.size() < 200 && std::chrono::steady_clock::now() < give_up) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            idle.push_back(fd);
        } else {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // All 200 getting in means new connections are accepted while the earlier ones stay idle.
    EXPECT_EQ(idle.size(), 200u);

    const shell::InstanceArgs second{{"/usr/bin/tevrasol", "tevrasol://play/x"}, "/"};
    auto handed = shell::SingleInstance::claim(dir.path(), second, nullptr);
    ASSERT_TRUE(handed) << handed.error();
    // The handover still works with 200 silent connections open.
    EXPECT_FALSE(*handed);
    auto got = inbox.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], second);
    // Closed last, so the peers stay idle for the whole handover.
    for (int fd : idle) ::close(fd);
}

TEST(SingleInstance, FolderMustBePrivate) {
    TempDir dir;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    // The folder is made under XDG_RUNTIME_DIR, named by the id, with owner-only permissions.
    auto ok = shell::instance_dir("com.example.app");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, dir.path() / "com.example.app");
    EXPECT_EQ(fs::status(*ok).permissions() & fs::perms::all, fs::perms::owner_all);

    // Opening the folder to everyone makes the next call refuse it.
    fs::permissions(*ok, fs::perms::all);
    auto open = shell::instance_dir("com.example.app");
    ASSERT_FALSE(open);
    EXPECT_NE(open.error().find("open to other users"), std::string::npos);

    // A name that is a symbolic link is refused, as is one that climbs out with "..".
    fs::create_directory_symlink(dir.path(), dir.path() / "link");
    auto link = shell::instance_dir("link");
    EXPECT_FALSE(link);
    EXPECT_FALSE(shell::instance_dir("../x"));
    // Restores the runtime folder variable for later tests.
    if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
}
