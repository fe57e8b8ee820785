/*
 * Exposes the Discord presence operations as named commands. Each cmd_ function reads its
 * arguments from Args, calls the matching plain function and turns any failure into the command's
 * error JSON. The plain functions first lock the shared session in DiscordState; a poisoned lock
 * yields JSON null. Status and set-presence then hand the locked session to DiscordState::apply,
 * which connects when needed and pushes or clears the activity.
 */
#include "src/discord/discord_commands.hpp"

#include "src/lib/command.hpp"

namespace tevrasol::discord {

using json = nlohmann::json;

namespace {
// JSON null carries no text, so a caller learns only that the shared session's lock is poisoned.
std::unexpected<json> poisoned() { return std::unexpected<json>(json(nullptr)); }
}  // namespace

bool discord_available() { return true; }

shell::Result<bool, json> discord_status(DiscordState& state, bool reconnect) {
    auto held = state.session.lock();
    if (!held) return poisoned();
    // Closing and dropping the held client first makes apply open a fresh connection and resend
    // the stored presence, or the clear.
    if (reconnect) DiscordState::disconnect(**held);
    return state.apply(**held);
}

// The presence is stored before apply and apply's result is discarded, so an unreachable Discord
// is no error here; a later successful apply, such as a status call, shows it.
shell::Result<void, json> discord_set_presence(DiscordState& state, Presence presence) {
    auto held = state.session.lock();
    if (!held) return poisoned();
    (*held)->presence = std::move(presence);
    (void)state.apply(**held);
    return {};
}

shell::Result<void, json> discord_clear(DiscordState& state) {
    auto held = state.session.lock();
    if (!held) return poisoned();
    (*held)->presence.reset();
    // With no client held nothing is shown, so the presence is only forgotten and no connection is
    // opened just to clear.
    if ((*held)->client) (void)state.apply(**held);
    return {};
}

}  // namespace tevrasol::discord

namespace tevrasol::lib {
namespace {

CommandResult cmd_discord_available(const Runtime&, Args&) { return Value{json(discord::discord_available())}; }

CommandResult cmd_discord_status(const Runtime& rt, Args& args) {
    auto reconnect = args.boolean("reconnect");
    // An argument error from Args becomes the command's error unchanged.
    if (!reconnect) return std::unexpected<json>(reconnect.error());
    auto result = discord::discord_status(rt.states.discord, *reconnect);
    if (!result) return std::unexpected<json>(result.error());
    return Value{json(*result)};
}

CommandResult cmd_discord_set_presence(const Runtime& rt, Args& args) {
    // read_presence takes an object or a seven-value array; its error is returned as is.
    auto presence = args.get("presence", discord::read_presence);
    if (!presence) return std::unexpected<json>(presence.error());
    if (auto r = discord::discord_set_presence(rt.states.discord, std::move(*presence)); !r) {
        return std::unexpected<json>(r.error());
    }
    return Value{json(nullptr)};
}

CommandResult cmd_discord_clear(const Runtime& rt, Args&) {
    if (auto r = discord::discord_clear(rt.states.discord); !r) return std::unexpected<json>(r.error());
    return Value{json(nullptr)};
}

}  // namespace

// Maps each command name the web UI calls to its handler.
std::vector<CommandSpec> discord_commands() {
    return {
        {"discord_available", cmd_discord_available},
        {"discord_status", cmd_discord_status},
        {"discord_set_presence", cmd_discord_set_presence},
        {"discord_clear", cmd_discord_clear},
    };
}

}  // namespace tevrasol::lib
