#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/core/guarded.hpp"

namespace tevrasol::discord {

struct Presence {
    std::string details;
    std::optional<std::string> state;
    std::optional<std::int64_t> started_at;
    std::optional<std::string> image;
    std::optional<std::string> image_text;
    std::optional<std::string> button_label;
    std::optional<std::string> button_url;
    bool operator==(const Presence&) const = default;
};

class IpcClient;

// What the Discord commands share: the optional IPC client and the current presence.
struct DiscordSession {
    DiscordSession();
    ~DiscordSession();
    DiscordSession(DiscordSession&&) noexcept;
    DiscordSession& operator=(DiscordSession&&) noexcept;

    std::unique_ptr<IpcClient> client;
    std::optional<Presence> presence;
};

struct DiscordState {
    shell::Guarded<DiscordSession> session;
};

}  // namespace tevrasol::discord
