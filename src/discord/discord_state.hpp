#pragma once
// The Discord presence state: the optional connection to the local Discord client and the
// presence last asked for, behind one poisonable mutex.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/base/guarded.hpp"
#include "shell/core/base/json_read.hpp"
#include "src/discord/ipc_client.hpp"

namespace tevrasol::discord {

// The activity as the web UI asks for it.
struct Presence {
    std::string details;
    std::optional<std::string> state{};
    std::optional<std::int64_t> started_at{};
    std::optional<std::string> image{};
    std::optional<std::string> image_text{};
    std::optional<std::string> button_label{};
    std::optional<std::string> button_url{};
    bool operator==(const Presence&) const = default;
};

// Reads a Presence from an object (unknown keys ignored, null means absent) or an array of
// exactly its seven field values.
shell::json_read::R<Presence> read_presence(const nlohmann::json& value);

// Discord's limits on the activity's fields, in bytes of UTF-8.
inline constexpr std::size_t kMaxTextBytes = 128;
inline constexpr std::size_t kMaxButtonLabelBytes = 32;
inline constexpr std::size_t kMaxUrlBytes = 512;

// `text` cut to at most `max_bytes` bytes without splitting a UTF-8 character.
std::string truncate_utf8(std::string_view text, std::size_t max_bytes);

// The product's icon on its web site, shown when a presence has no picture of its own.
std::string product_icon_url();

// The Discord activity object for a presence.
nlohmann::json build_activity(const Presence& presence, std::string_view icon_url);

// What the Discord commands share.
struct DiscordSession {
    std::unique_ptr<IpcClient> client;
    std::optional<Presence> presence;
};

// How connections are made: the application identifier, the time-outs and the transport.
struct DiscordConfig {
    std::string app_id;
    std::string icon_url;
    IpcOptions ipc;
    DiscordConfig();
};

struct DiscordState {
    DiscordConfig config;
    shell::Guarded<DiscordSession> session;

    // Both are called with `session` locked; `held` is the locked session.
    // Connects when needed, then shows the stored presence or clears the activity when none is
    // stored. True when a connection is held and that succeeded; a failed set or clear drops
    // the connection.
    bool apply(DiscordSession& held) const;
    // Closes the connection, if any, and forgets the client.
    static void disconnect(DiscordSession& held);
};

}  // namespace tevrasol::discord
