/*
 * Implements Discord's framed IPC over an IpcTransport. encode_frame and decode_header handle the
 * 8-byte header; send and read_frame move whole frames, and a transport failure or oversized frame
 * releases the transport through broken, which turns connected() false. connect sends the
 * handshake and waits for the READY dispatch. set_activity and clear_activity go through command,
 * which tags SET_ACTIVITY with a random nonce and waits for the reply carrying it. await is the
 * shared read loop: it answers pings, ends the connection on a close frame and hands JSON frames
 * to a caller-supplied matcher.
 */
#include "src/discord/ipc_client.hpp"

#include <array>
#include <cstdio>

#include "shell/core/platform/process.hpp"

namespace tevrasol::discord {

using json = nlohmann::json;

// Bytes 0-3 hold the opcode and 4-7 the body length, least significant byte first. Example:
// Opcode::frame with a 5-byte body gives 01 00 00 00 05 00 00 00, then the body.
std::string encode_frame(Opcode opcode, std::string_view body) {
    std::string out(kFrameHeaderSize + body.size(), '\0');
    const auto op = static_cast<std::uint32_t>(opcode);
    const auto len = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>((op >> (8 * i)) & 0xFF);
        out[static_cast<std::size_t>(4 + i)] = static_cast<char>((len >> (8 * i)) & 0xFF);
    }
    // Writes the body over the zero-filled tail after the header.
    out.replace(kFrameHeaderSize, body.size(), body);
    return out;
}

// Expects at least 8 bytes; read_frame passes exactly the header.
std::pair<std::uint32_t, std::uint32_t> decode_header(std::string_view header) {
    auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        // Example: bytes 05 01 00 00 give 0x105, that is 261.
        for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[at + i])) << (8 * i);
        return v;
    };
    return {word(0), word(4)};
}

IpcClient::IpcClient(std::string client_id, IpcOptions options)
    : client_id_(std::move(client_id)), options_(std::move(options)), random_(std::random_device{}()) {}

template <class T>
shell::Result<T> IpcClient::broken(shell::Result<T> result) {
    // Clears the transport on failure and passes the result through unchanged.
    if (!result) transport_.reset();
    return result;
}

shell::Result<void> IpcClient::send(Opcode opcode, const json& body, Clock::time_point deadline) {
    // Without a transport nothing is written; after a failure the caller must connect again.
    if (!transport_) return shell::unexpected(std::string("not connected"));
    return broken(transport_->write_all(encode_frame(opcode, body.dump()), deadline));
}

shell::Result<Frame> IpcClient::read_frame(Clock::time_point deadline) {
    if (!transport_) return shell::unexpected(std::string("not connected"));
    std::array<char, kFrameHeaderSize> header{};
    if (auto r = transport_->read_exact(header, deadline); !r) return broken<Frame>(shell::unexpected(r.error()));
    const auto [opcode, length] = decode_header(std::string_view(header.data(), header.size()));
    // Checked before the body is allocated, so a corrupt header cannot request up to 4 GiB;
    // exactly 1 MiB is still accepted.
    if (length > kMaxIncomingFrame) {
        return broken<Frame>(shell::unexpected("frame of " + std::to_string(length) + " bytes"));
    }
    Frame frame{opcode, std::string(length, '\0')};
    if (auto r = transport_->read_exact(frame.body, deadline); !r) return broken<Frame>(shell::unexpected(r.error()));
    return frame;
}

template <class Accept>
shell::Result<void> IpcClient::await(Accept&& accept, Clock::time_point deadline) {
    for (;;) {
        auto frame = read_frame(deadline);
        if (!frame) return shell::unexpected(frame.error());
        switch (static_cast<Opcode>(frame->opcode)) {
            case Opcode::ping:
                // The pong echoes the ping's body, and pings spend the same deadline, so endless
                // pings still end when read_frame times out.
                if (auto r = transport_->write_all(encode_frame(Opcode::pong, frame->body), deadline); !r) {
                    return broken(r);
                }
                continue;
            case Opcode::close: {
                // The transport is dropped before parsing; invalid JSON parses to a discarded
                // value, which fails is_object, leaving the plain reason.
                transport_.reset();
                const json body = json::parse(frame->body, nullptr, false);
                std::string reason = "closed by Discord";
                if (body.is_object() && body.contains("message") && body["message"].is_string()) {
                    reason += ": " + body["message"].get<std::string>();
                }
                return shell::unexpected(reason);
            }
            case Opcode::frame: {
                const json body = json::parse(frame->body, nullptr, false);
                // A body that is not a JSON object means the stream can't be trusted, so it is
                // released.
                if (body.is_discarded() || !body.is_object()) {
                    return broken<void>(shell::unexpected(std::string("malformed frame from Discord")));
                }
                // nullopt: not the frame waited for; otherwise the outcome.
                std::optional<shell::Result<void>> outcome = accept(body);
                if (outcome) return *outcome;
                continue;
            }
            default:
                // The loop ends only by a matched frame, a close frame or a read failure at the
                // deadline.
                continue;  // pongs and unknown opcodes carry nothing for us
        }
    }
}

namespace {

// The message of an ERROR answer, or nullopt when the answer is not an error.
std::optional<std::string> error_of(const json& body) {
    // Only evt "ERROR" counts; without a string data.message the text is just "Discord error".
    auto evt = body.find("evt");
    if (evt == body.end() || *evt != "ERROR") return std::nullopt;
    std::string text = "Discord error";
    if (auto data = body.find("data"); data != body.end() && data->is_object()) {
        if (auto msg = data->find("message"); msg != data->end() && msg->is_string()) {
            text += ": " + msg->get<std::string>();
        }
    }
    return text;
}

}  // namespace

shell::Result<void> IpcClient::connect() {
    // Reset first so a failed connect leaves connected() false even when an older transport
    // existed.
    transport_.reset();
    // One deadline covers opening the transport, writing the handshake and waiting for READY.
    const auto deadline = Clock::now() + options_.connect_timeout;
    auto transport = options_.open(deadline);
    if (!transport) return shell::unexpected(transport.error());
    transport_ = std::move(*transport);
    if (auto r = send(Opcode::handshake, json{{"v", 1}, {"client_id", client_id_}}, deadline); !r) return r;
    auto ready = await(
        [](const json& body) -> std::optional<shell::Result<void>> {
            if (auto err = error_of(body)) return shell::Result<void>(shell::unexpected(*err));
            // await passes only objects, so value() is safe; frames that are neither ERROR nor
            // READY are skipped.
            if (body.value("cmd", json()) == "DISPATCH" && body.value("evt", json()) == "READY") {
                return shell::Result<void>();
            }
            return std::nullopt;
        },
        deadline);
    // An ERROR answer leaves the transport open inside await, so it is released here.
    if (!ready) transport_.reset();
    return ready;
}

std::string IpcClient::next_nonce() {
    // A random version-4 UUID.
    std::uniform_int_distribution<std::uint32_t> byte(0, 255);
    std::array<unsigned, 16> b{};
    for (auto& x : b) x = byte(random_);
    // Sets the version nibble to 4 and the variant bits to 10.
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    // 32 hex digits, 4 hyphens and the terminator make 37.
    char text[37];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

shell::Result<void> IpcClient::command(json args) {
    // Each command gets its own reply_timeout, starting now.
    const auto deadline = Clock::now() + options_.reply_timeout;
    const std::string nonce = next_nonce();
    const json body{{"cmd", "SET_ACTIVITY"}, {"args", std::move(args)}, {"nonce", nonce}};
    if (auto r = send(Opcode::frame, body, deadline); !r) return r;
    auto answer = await(
        [&](const json& reply) -> std::optional<shell::Result<void>> {
            auto it = reply.find("nonce");
            // Replies without this nonce, such as unrelated dispatches, are skipped.
            if (it == reply.end() || *it != nonce) return std::nullopt;
            if (auto err = error_of(reply)) return shell::Result<void>(shell::unexpected(*err));
            return shell::Result<void>();
        },
        deadline);
    // An ERROR reply keeps the transport open; only I/O failures release it here.
    return answer;
}

shell::Result<void> IpcClient::set_activity(const json& activity) {
    return command(json{{"pid", shell::current_process_id()}, {"activity", activity}});
}

shell::Result<void> IpcClient::clear_activity() {
    // The same command with no "activity" key; DiscordState uses it when no presence is stored.
    return command(json{{"pid", shell::current_process_id()}});
}

shell::Result<void> IpcClient::close() {
    if (!transport_) return shell::unexpected(std::string("not connected"));
    // The transport is released whether or not the close frame was written; the write result is
    // returned.
    auto r = transport_->write_all(encode_frame(Opcode::close, "{}"), Clock::now() + options_.reply_timeout);
    transport_.reset();
    return r;
}

}  // namespace tevrasol::discord
