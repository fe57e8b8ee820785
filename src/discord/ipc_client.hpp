#pragma once
// Discord's local rich-presence IPC: frames of a little-endian 32-bit opcode and a 32-bit
// length followed by that many bytes of UTF-8 JSON. The client opens a transport, does the
// handshake, sends SET_ACTIVITY commands and waits for their answers, answering pings on the
// way. Every wait has a deadline, so a stuck Discord client never blocks a caller for long.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "shell/core/base/result.hpp"
#include "src/discord/ipc_transport.hpp"

namespace tevrasol::discord {

enum class Opcode : std::uint32_t { handshake = 0, frame = 1, close = 2, ping = 3, pong = 4 };

inline constexpr std::size_t kFrameHeaderSize = 8;
// Frames from Discord are small (the largest is the READY dispatch); anything bigger is
// taken as a broken stream.
inline constexpr std::uint32_t kMaxIncomingFrame = 1024 * 1024;

struct Frame {
    std::uint32_t opcode = 0;
    std::string body;
};

std::string encode_frame(Opcode opcode, std::string_view body);
// The opcode and body length of an 8-byte header.
std::pair<std::uint32_t, std::uint32_t> decode_header(std::string_view header);

struct IpcOptions {
    std::chrono::milliseconds connect_timeout{3000};  // opening the transport plus the handshake
    std::chrono::milliseconds reply_timeout{3000};    // waiting for the answer to one command
    TransportOpener open = open_local_transport;
};

class IpcClient {
public:
    // Does no I/O.
    explicit IpcClient(std::string client_id, IpcOptions options = {});

    // Opens the transport and completes the handshake (READY). Errors are texts for
    // diagnostics; callers only tell success from failure.
    shell::Result<void> connect();
    // SET_ACTIVITY with this process's id and the activity, answered by Discord.
    shell::Result<void> set_activity(const nlohmann::json& activity);
    // SET_ACTIVITY without an activity.
    shell::Result<void> clear_activity();
    // Sends the close frame and releases the transport.
    shell::Result<void> close();

    bool connected() const { return transport_ != nullptr; }

private:
    shell::Result<void> send(Opcode opcode, const nlohmann::json& body, Clock::time_point deadline);
    shell::Result<Frame> read_frame(Clock::time_point deadline);
    // Reads frames until one is a command frame for which `accept` gives an answer; pings are
    // answered, a close frame ends the connection.
    template <class Accept>
    shell::Result<void> await(Accept&& accept, Clock::time_point deadline);
    shell::Result<void> command(nlohmann::json args);
    std::string next_nonce();
    // Any I/O failure leaves the stream in an unknown place: release it.
    template <class T>
    shell::Result<T> broken(shell::Result<T> result);

    std::string client_id_;
    IpcOptions options_;
    std::unique_ptr<IpcTransport> transport_;
    std::mt19937_64 random_;
};

}  // namespace tevrasol::discord
