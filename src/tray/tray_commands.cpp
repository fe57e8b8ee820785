/*
 * Registers the three tray commands. Each reads its arguments, returns the first read error
 * unchanged, and otherwise calls the tray setter with the runtime's app and tray state, answering
 * null.
 */
#include "src/lib/command.hpp"
#include "src/tray/tray.hpp"

namespace tevrasol::lib {
namespace {

CommandResult cmd_set_close_to_tray(const Runtime& rt, Args& args) {
    auto enabled = args.boolean("enabled");
    if (!enabled) return std::unexpected(enabled.error());
    tray::set_close_to_tray(rt.states.tray, *enabled);
    return Value{json(nullptr)};
}

CommandResult cmd_set_tray_labels(const Runtime& rt, Args& args) {
    auto show = args.text("show");
    if (!show) return std::unexpected(show.error());
    auto quit = args.text("quit");
    if (!quit) return std::unexpected(quit.error());
    auto recent = args.text("recent");
    if (!recent) return std::unexpected(recent.error());
    // TrayLabels is filled by position in field order: show, quit, recent.
    tray::set_tray_labels(rt.app, rt.states.tray, tray::TrayLabels{*show, *quit, *recent});
    return Value{json(nullptr)};
}

CommandResult cmd_set_tray_recent(const Runtime& rt, Args& args) {
    // games is read with read_recent_games, so one bad element refuses the whole call and the
    // stored list stays as it was.
    auto games = args.get("games", tray::read_recent_games);
    if (!games) return std::unexpected(games.error());
    tray::set_tray_recent(rt.app, rt.states.tray, std::move(*games));
    return Value{json(nullptr)};
}

}  // namespace

std::vector<CommandSpec> tray_commands() {
    return {
        {"set_close_to_tray", cmd_set_close_to_tray},
        {"set_tray_labels", cmd_set_tray_labels},
        {"set_tray_recent", cmd_set_tray_recent},
    };
}

}  // namespace tevrasol::lib
