/*
 * Supplies the real IpcTransport, a thin adapter over shell::LocalStream, and the endpoint lists
 * to try. open_local_transport walks this platform's list in order, skips endpoints with no
 * listener and returns the first stream that connects before the deadline. Otherwise it reports
 * the last connect error, or that no Discord client was found.
 */
#include "src/discord/ipc_transport.hpp"

#include <cstdlib>
#include <string>

#include "shell/core/platform/local_stream.hpp"

namespace tevrasol::discord {
namespace {

// Owns the stream and forwards both calls unchanged.
class LocalStreamTransport final : public IpcTransport {
public:
    explicit LocalStreamTransport(shell::LocalStream stream) : stream_(std::move(stream)) {}

    shell::Result<void> write_all(std::string_view bytes, Clock::time_point deadline) override {
        return stream_.write_all(bytes, deadline);
    }

    shell::Result<void> read_exact(std::span<char> out, Clock::time_point deadline) override {
        return stream_.read_exact(out, deadline);
    }

private:
    shell::LocalStream stream_;
};

// The endpoints of this platform, in the order they are tried.
std::vector<std::filesystem::path> discord_endpoints() {
#ifdef _WIN32
    return discord_pipe_names();
#else
    // Reads the process environment; discord_socket_paths takes the reader as a parameter so
    // another one can be passed in.
    return discord_socket_paths([](const char* name) { return std::getenv(name); });
#endif
}

}  // namespace

std::vector<std::filesystem::path> discord_socket_paths(const EnvReader& getenv) {
    auto value = [&](const char* name) -> std::string {
        const char* v = getenv(name);
        return v != nullptr ? std::string(v) : std::string();
    };
    // The base is the first non-empty variable, else /tmp. Example: XDG_RUNTIME_DIR unset and
    // TMPDIR=/var/tmp give base /var/tmp and no Flatpak or Snap folders.
    std::filesystem::path base = "/tmp";
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        if (auto v = value(name); !v.empty()) {
            base = v;
            break;
        }
    }
    std::vector<std::filesystem::path> folders{base};
    if (auto runtime = value("XDG_RUNTIME_DIR"); !runtime.empty()) {
        folders.push_back(std::filesystem::path(runtime) / "app" / "com.discordapp.Discord");
        folders.push_back(std::filesystem::path(runtime) / "snap.discord");
    }
    std::vector<std::filesystem::path> paths;
    // The index is the outer loop, so every folder is tried for discord-ipc-0 before any for
    // discord-ipc-1; three folders give 30 paths.
    for (int i = 0; i < 10; ++i) {
        for (const auto& folder : folders) paths.push_back(folder / ("discord-ipc-" + std::to_string(i)));
    }
    return paths;
}

std::vector<std::filesystem::path> discord_pipe_names() {
    std::vector<std::filesystem::path> names;
    // The escaped literal is \\.\pipe\discord-ipc-N.
    for (int i = 0; i < 10; ++i) names.emplace_back("\\\\.\\pipe\\discord-ipc-" + std::to_string(i));
    return names;
}

shell::Result<std::unique_ptr<IpcTransport>> open_local_transport(Clock::time_point deadline) {
    std::string last_error = "no Discord client found";
    for (const auto& endpoint : discord_endpoints()) {
        // Checked between endpoints, so a long list stops once the deadline has passed.
        if (Clock::now() >= deadline) return shell::unexpected(std::string("timed out"));
        // An endpoint without a listener is skipped without changing last_error.
        if (!shell::LocalStream::listening(endpoint)) continue;
        auto stream = shell::LocalStream::connect(endpoint, deadline);
        if (stream) return std::make_unique<LocalStreamTransport>(std::move(*stream));
        last_error = stream.error();
    }
    return shell::unexpected(last_error);
}

}  // namespace tevrasol::discord
