/*
 * Binds three support commands to their names. Each reads its arguments from Args, stops at the
 * first one that cannot be read and returns its error, then calls the matching support function.
 * On success, saves_export and open_log_folder answer null, and saves_import answers the imported
 * text.
 */
#include "src/lib/command.hpp"
#include "src/support/saves.hpp"

namespace tevrasol::lib {
namespace {

// Reads path before contents, so a bad path is reported even when contents is also missing, and
// saves_export never runs with a partial argument set.
CommandResult cmd_saves_export(const Runtime&, Args& args) {
    auto path = args.path("path");
    if (!path) return std::unexpected<json>(path.error());
    auto contents = args.text("contents");
    if (!contents) return std::unexpected<json>(contents.error());
    if (auto r = support::saves_export(*path, *contents); !r) return fail(r.error());
    return Value{json(nullptr)};
}

CommandResult cmd_saves_import(const Runtime&, Args& args) {
    auto path = args.path("path");
    if (!path) return std::unexpected<json>(path.error());
    auto text = support::saves_import(*path);
    if (!text) return fail(text.error());
    // The text read from the file is moved into the reply as a JSON string.
    return Value{json(std::move(*text))};
}

CommandResult cmd_open_log_folder(const Runtime& rt, Args&) {
    if (auto r = support::open_log_folder(rt.app); !r) return fail(r.error());
    return Value{json(nullptr)};
}

}  // namespace

std::vector<CommandSpec> support_commands() {
    return {
        {"saves_export", cmd_saves_export},
        {"saves_import", cmd_saves_import},
        {"open_log_folder", cmd_open_log_folder},
    };
}

}  // namespace tevrasol::lib
