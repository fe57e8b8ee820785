// Development stand-in for the Discord desktop client: listens where the program looks for
// Discord and prints every frame it receives as a JSON line.
//   discord_peer [SOCKET-PATH]
// Without a path it listens on discord-ipc-0 in $XDG_RUNTIME_DIR (or /tmp). Runs until
// interrupted.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "tests/support/discord_ipc_peer.hpp"

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }
}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::cerr << "usage: discord_peer [SOCKET-PATH]\n";
        return 2;
    }
    std::filesystem::path path;
    if (argc == 2) {
        path = argv[1];
    } else {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        path = std::filesystem::path(runtime != nullptr && *runtime != '\0' ? runtime : "/tmp") / "discord-ipc-0";
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    std::mutex out;
    tevrasol::testing::DiscordIpcPeer peer(path);
    peer.on_frame = [&](const tevrasol::testing::DiscordIpcPeer::Received& f) {
        std::lock_guard lock(out);
        std::cout << nlohmann::json{{"connection", f.connection}, {"opcode", f.opcode}, {"body", f.body}}.dump()
                  << std::endl;
    };
    try {
        peer.start();
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    std::cerr << "listening on " << path.string() << '\n';
    while (stop_requested == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peer.stop();
    return 0;
}
