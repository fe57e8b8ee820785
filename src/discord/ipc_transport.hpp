#pragma once
// The byte stream between the program and the local Discord client. The client speaks
// Discord's framing over any transport that can write and read bytes with a deadline; the
// real one is a local stream of the platform (shell/core/platform/local_stream.hpp: a Unix
// socket, or a named pipe on Windows) to the first endpoint where a Discord client listens.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/base/result.hpp"

namespace tevrasol::discord {

using Clock = std::chrono::steady_clock;

class IpcTransport {
public:
    virtual ~IpcTransport() = default;
    // Writes every byte before the deadline, or fails with a text.
    virtual shell::Result<void> write_all(std::string_view bytes, Clock::time_point deadline) = 0;
    // Fills `out` completely before the deadline, or fails (the end of the stream too).
    virtual shell::Result<void> read_exact(std::span<char> out, Clock::time_point deadline) = 0;
};

// Opens a transport to a running Discord client before the deadline, or fails.
using TransportOpener =
    std::function<shell::Result<std::unique_ptr<IpcTransport>>(Clock::time_point deadline)>;

// Reads an environment variable; nullptr when it is not set.
using EnvReader = std::function<const char*(const char*)>;

// The socket paths a Discord client may listen on (Linux and other Unix systems), in the order
// they are tried: discord-ipc-0 to discord-ipc-9 in the first set folder of XDG_RUNTIME_DIR,
// TMPDIR, TMP, TEMP and /tmp, each also in the Flatpak and Snap sub-folders of XDG_RUNTIME_DIR.
std::vector<std::filesystem::path> discord_socket_paths(const EnvReader& getenv);

// The pipe names a Discord client may listen on (Windows), in the order they are tried:
// \\.\pipe\discord-ipc-0 to discord-ipc-9.
std::vector<std::filesystem::path> discord_pipe_names();

// Connects to the first endpoint of this platform's list (discord_socket_paths with the
// process's environment, or discord_pipe_names) that accepts and belongs to this user.
shell::Result<std::unique_ptr<IpcTransport>> open_local_transport(Clock::time_point deadline);

}  // namespace tevrasol::discord
