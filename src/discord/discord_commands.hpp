#pragma once
// The Discord commands as plain functions. The only error value is JSON null, for a
// poisoned state.
#include <nlohmann/json.hpp>

#include "shell/core/base/result.hpp"
#include "src/discord/discord_state.hpp"

namespace tevrasol::discord {

bool discord_available();
shell::Result<bool, nlohmann::json> discord_status(DiscordState& state, bool reconnect);
shell::Result<void, nlohmann::json> discord_set_presence(DiscordState& state, Presence presence);
shell::Result<void, nlohmann::json> discord_clear(DiscordState& state);

}  // namespace tevrasol::discord
