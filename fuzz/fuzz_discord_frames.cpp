// What a local Discord client sends back: any bytes read as frames by the IPC client, through
// the handshake, a SET_ACTIVITY command and its answer. The client must end every exchange
// with a success or an error text, and never read past the stream.
//
// The command's nonce is random; the marker 00000000-0000-4000-8000-000000000000 in the input
// is replaced by the nonce of the command last sent, so inputs can answer a command.
#include <cstring>

#include "fuzz/check.hpp"
#include "src/discord/ipc_client.hpp"

namespace {

using namespace tevrasol::discord;

constexpr std::string_view kNonceMarker = "00000000-0000-4000-8000-000000000000";

class ScriptedTransport : public IpcTransport {
public:
    explicit ScriptedTransport(std::string input) : input_(std::move(input)) {}

    shell::Result<void> write_all(std::string_view bytes, Clock::time_point) override {
        FUZZ_CHECK(bytes.size() >= kFrameHeaderSize, "a frame without its header");
        const auto [opcode, length] = decode_header(bytes);
        FUZZ_CHECK(opcode <= 4 && length == bytes.size() - kFrameHeaderSize, "a malformed frame was sent");
        const auto body = nlohmann::json::parse(bytes.substr(kFrameHeaderSize), nullptr, false);
        if (opcode != static_cast<std::uint32_t>(Opcode::pong)) {
            FUZZ_CHECK(body.is_object(), bytes.substr(kFrameHeaderSize));
        }
        // A pong echoes the peer's ping, nonce included: only the client's own frames carry its nonce.
        if (body.is_object() && opcode != static_cast<std::uint32_t>(Opcode::pong)) {
            if (auto it = body.find("nonce"); it != body.end() && it->is_string()) {
                const auto nonce = it->get<std::string>();
                FUZZ_CHECK(nonce.size() == kNonceMarker.size(), nonce);
                for (auto at = input_.find(kNonceMarker, pos_); at != std::string::npos;
                     at = input_.find(kNonceMarker, at + nonce.size())) {
                    input_.replace(at, nonce.size(), nonce);
                }
            }
        }
        return {};
    }

    shell::Result<void> read_exact(std::span<char> out, Clock::time_point) override {
        if (input_.size() - pos_ < out.size()) {
            pos_ = input_.size();
            return shell::unexpected(std::string("end of stream"));
        }
        std::memcpy(out.data(), input_.data() + pos_, out.size());
        pos_ += out.size();
        return {};
    }

private:
    std::string input_;
    std::size_t pos_ = 0;
};

void check(const shell::Result<void>& r) {
    if (!r) FUZZ_CHECK(!r.error().empty(), "empty error text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string input(fuzz::bytes(data, size));
    IpcOptions options;
    options.open = [&input](Clock::time_point) -> shell::Result<std::unique_ptr<IpcTransport>> {
        return std::make_unique<ScriptedTransport>(std::move(input));
    };
    IpcClient client("1300000000000000000", options);
    auto connected = client.connect();
    check(connected);
    if (!connected) {
        FUZZ_CHECK(!client.connected(), "a failed handshake keeps its transport");
        return 0;
    }
    check(client.set_activity(nlohmann::json{{"details", "Playing"}}));
    if (client.connected()) check(client.clear_activity());
    if (client.connected()) check(client.close());
    FUZZ_CHECK(!client.connected(), "close keeps the transport");
    return 0;
}
