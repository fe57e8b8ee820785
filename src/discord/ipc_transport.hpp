#pragma once
// The byte stream between the program and the local Discord client. The client speaks
// Discord's framing over any transport that can write and read bytes with a deadline; the
// Unix socket transport lives in ipc_transport_unix.cpp, a Windows named-pipe transport
// would sit beside it.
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

// The socket paths a Discord client may listen on, in the order they are tried:
// discord-ipc-0 to discord-ipc-9 in the first set folder of XDG_RUNTIME_DIR, TMPDIR, TMP,
// TEMP and /tmp, each also in the Flatpak and Snap sub-folders of XDG_RUNTIME_DIR.
std::vector<std::filesystem::path> discord_socket_paths(const EnvReader& getenv);

// Connects to the first socket of discord_socket_paths() that accepts and belongs to this
// user.
shell::Result<std::unique_ptr<IpcTransport>> open_unix_transport(Clock::time_point deadline);

// A connected Unix stream socket as a transport (takes ownership of fd).
std::unique_ptr<IpcTransport> unix_socket_transport(int fd);

// The process id that Discord shows the activity for.
std::int64_t current_process_id();

}  // namespace tevrasol::discord
