// The library commands at the command boundary: each adapter reads its arguments in the
// order of the command table and calls the command's body.
#include "src/lib/command.hpp"
#include "src/library/game_commands.hpp"
#include "src/library/import.hpp"
#include "src/library/listing_reply.hpp"
#include "src/library/move.hpp"

namespace tevrasol::lib {
namespace {

using namespace tevrasol::library;

// Declares name_arg, returns its error from the enclosing command on failure and otherwise binds
// name as a const reference to the value; it must stand as a statement inside a function returning
// CommandResult, once per name in a scope.
#define TRY_ARG(var, expr)                                                \
    auto var##_arg = (expr);                                              \
    if (!var##_arg) return std::unexpected(std::move(var##_arg.error())); \
    const auto& var = *var##_arg

// For commands whose success carries nothing: the value of T is dropped and the reply is JSON
// null, while error text goes through fail.
template <class T>
CommandResult unit(const shell::Result<T, std::string>& r) {
    if (!r) return fail(r.error());
    return Value{json(nullptr)};
}

// entry_json can fail as well, so both the command's error and a serialising error become fail;
// the text is passed as JsonText instead of being built with json.
CommandResult entry_reply(shell::Result<LibraryEntry, std::string> r) {
    if (!r) return fail(r.error());
    auto text = entry_json(*r);
    if (!text) return fail(text.error());
    return Value{JsonText{std::move(*text)}};
}

CommandResult cmd_library_list(const Runtime& rt, Args& args) {
    // Arguments are read in table order, and the first that fails ends the command before later
    // ones are read.
    TRY_ARG(dir, args.path("dir"));
    auto text = library_list_reply(rt.app, rt.states.downloads, dir);
    if (!text) return fail(text.error());
    return Value{JsonText{std::move(*text)}};
}

CommandResult cmd_library_read(const Runtime& rt, Args& args) {
    TRY_ARG(dir, args.path("dir"));
    TRY_ARG(id, args.text("id"));
    // With open_files the reply is an open reader held by a shared_ptr; otherwise the whole game
    // file is read into memory and sent as Bytes.
    if (rt.open_files) {
        auto file = library_open(dir, id);
        if (!file) return fail(file.error());
        return Value{OpenFile{std::make_shared<shell::file_io::Reader>(std::move(*file))}};
    }
    auto bytes = library_read(dir, id);
    if (!bytes) return fail(bytes.error());
    return Value{Bytes{std::move(*bytes)}};
}

CommandResult cmd_library_move(const Runtime& rt, Args& args) {
    TRY_ARG(from, args.path("from"));
    TRY_ARG(to, args.path("to"));
    // Moving needs only the download state, not the app handle.
    auto moved = library_move(rt.states.downloads, from, to);
    if (!moved) return fail(moved.error());
    return Value{json(*moved)};
}

CommandResult cmd_library_update(const Runtime& rt, Args& args) {
    TRY_ARG(dir, args.path("dir"));
    TRY_ARG(id, args.text("id"));
    // The patch is parsed by read_game_patch through args.get, and its error ends the command like
    // any other argument's.
    TRY_ARG(patch, args.get("patch", read_game_patch));
    return entry_reply(library_update(rt.app, dir, id, patch));
}

CommandResult cmd_library_import(const Runtime& rt, Args& args) {
    TRY_ARG(dir, args.path("dir"));
    TRY_ARG(path, args.path("path"));
    return entry_reply(library_import(rt.app, dir, path));
}

// Remove and usage use nothing from the runtime.
CommandResult cmd_library_remove(const Runtime&, Args& args) {
    TRY_ARG(dir, args.path("dir"));
    TRY_ARG(id, args.text("id"));
    return unit(library_remove(dir, id));
}

CommandResult cmd_library_reveal(const Runtime& rt, Args& args) {
    TRY_ARG(dir, args.path("dir"));
    TRY_ARG(id, args.text("id"));
    return unit(library_reveal(rt.app, dir, id));
}

CommandResult cmd_library_usage(const Runtime&, Args& args) {
    TRY_ARG(path, args.path("path"));
    auto bytes = library_usage(path);
    if (!bytes) return fail(bytes.error());
    return Value{json(*bytes)};
}

CommandResult cmd_open_library_folder(const Runtime& rt, Args& args) {
    TRY_ARG(path, args.path("path"));
    return unit(open_library_folder(rt.app, path));
}

#undef TRY_ARG

}  // namespace

// The first element of each pair is the name a caller uses; each maps to its adapter above.
std::vector<CommandSpec> library_commands() {
    return {
        {"library_list", cmd_library_list},
        {"library_read", cmd_library_read},
        {"library_move", cmd_library_move},
        {"library_update", cmd_library_update},
        {"library_import", cmd_library_import},
        {"library_remove", cmd_library_remove},
        {"library_reveal", cmd_library_reveal},
        {"library_usage", cmd_library_usage},
        {"open_library_folder", cmd_open_library_folder},
    };
}

}  // namespace tevrasol::lib
