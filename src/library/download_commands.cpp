// library_download and library_cancel.
#include "src/lib/command.hpp"
#include "src/library/download.hpp"

namespace tevrasol::lib {
namespace {

// Errors in the "dir" or "game" arguments are answered as they are, while a failed download or
// entry_json goes through fail(); the whole download runs inside this call, so it answers only
// once the game is in place or has failed.
CommandResult cmd_library_download(const Runtime& rt, Args& args) {
    auto dir = args.path("dir");
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto game = args.get("game", library::read_download_request);
    if (!game) return std::unexpected(std::move(game.error()));
    auto entry = library::download_game(rt.app, rt.states.downloads, *dir, *game);
    if (!entry) return fail(std::move(entry.error()));
    auto text = library::entry_json(*entry);
    if (!text) return fail(std::move(text.error()));
    return Value{JsonText{std::move(*text)}};
}

// Always answers null, even for an id that is not downloading; the running download sees the flag
// at its next chunk, wait or lock attempt.
CommandResult cmd_library_cancel(const Runtime& rt, Args& args) {
    auto id = args.text("id");
    if (!id) return std::unexpected(std::move(id.error()));
    rt.states.downloads.cancel(*id);
    return Value{json(nullptr)};
}

}  // namespace

// Pairs each command name with its handler.
std::vector<CommandSpec> download_commands() {
    return {
        {"library_download", cmd_library_download},
        {"library_cancel", cmd_library_cancel},
    };
}

}  // namespace tevrasol::lib
