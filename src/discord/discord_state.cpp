#include "src/discord/discord_state.hpp"

#include "src/discord/ipc_client.hpp"

namespace tevrasol::discord {

DiscordSession::DiscordSession() = default;
DiscordSession::~DiscordSession() = default;
DiscordSession::DiscordSession(DiscordSession&&) noexcept = default;
DiscordSession& DiscordSession::operator=(DiscordSession&&) noexcept = default;

}  // namespace tevrasol::discord
