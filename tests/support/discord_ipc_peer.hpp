#pragma once
// A stand-in for the Discord desktop client in tests: listens on a Unix socket, speaks
// Discord's framing (little-endian opcode and length, JSON body) and handshake, records every
// frame it receives, and can be told to refuse, drop the connection, stay silent or answer
// slowly.
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tevrasol::testing {

class DiscordIpcPeer {
public:
    // How the handshake and each SET_ACTIVITY command are answered.
    enum class Answer {
        normal,   // READY for the handshake, the command's echo for a command
        refuse,   // close frame {"code":4000,...} for the handshake, an ERROR answer for a command
        drop,     // close the connection without a word
        silent,   // read on, answer nothing
    };

    struct Received {
        int connection;  // 1 for the first accepted connection, then 2, ...
        std::uint32_t opcode;
        nlohmann::json body;
    };

    explicit DiscordIpcPeer(std::filesystem::path socket_path);
    DiscordIpcPeer(const DiscordIpcPeer&) = delete;
    DiscordIpcPeer& operator=(const DiscordIpcPeer&) = delete;
    ~DiscordIpcPeer();

    // Binds and listens; stop() closes the listener and every connection and removes the
    // socket. Both may be called again later.
    void start();
    void stop();
    // Shuts down every open connection, keeping the listener.
    void drop_connections();

    void set_handshake(Answer a) { handshake_.store(a); }
    void set_commands(Answer a) { commands_.store(a); }
    // Waited before every answer.
    void set_delay(std::chrono::milliseconds d) { delay_ms_.store(d.count()); }
    // Sends a ping before answering each command.
    void set_ping_first(bool yes) { ping_first_.store(yes); }

    // Called for every received frame, on the connection's thread (tools print them).
    // Set before start().
    std::function<void(const Received&)> on_frame;

    std::vector<Received> frames();
    // Frames of one opcode (0 handshake, 1 frame, 2 close, 3 ping, 4 pong).
    std::vector<Received> frames(std::uint32_t opcode);
    int accepted();
    // Waits until `ready` holds for the recorded frames; false on the time-out.
    bool wait_for(const std::function<bool(const std::vector<Received>&)>& ready,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    void accept_loop(int listen_fd);
    void serve(int fd, int connection);
    bool pause(std::chrono::milliseconds d);
    void record(int connection, std::uint32_t opcode, const std::string& body);

    std::filesystem::path path_;
    std::atomic<bool> stopping_{false};
    std::atomic<Answer> handshake_{Answer::normal};
    std::atomic<Answer> commands_{Answer::normal};
    std::atomic<long long> delay_ms_{0};
    std::atomic<bool> ping_first_{false};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> frames_;
    std::set<int> open_fds_;
    std::vector<std::thread> threads_;
    int listen_fd_ = -1;
    int accepted_ = 0;
};

}  // namespace tevrasol::testing
