/*
 * Dispatches calls named by the page to the command bodies of each module. The table of all
 * modules' commands is built once, on first use, and find scans it by name. invoke_handler moves
 * the call into a pool task, where run_command reads the arguments through Args, runs the body,
 * catches anything it throws and turns the outcome into the single reply with to_reply.
 * invoke_blocking takes the same path without the pool.
 */
#include <algorithm>
#include <memory>

#include "shell/core/base/logging.hpp"
#include "shell/core/base/path_text.hpp"
#include "src/lib/command.hpp"

namespace tevrasol::lib {
namespace {

const std::vector<CommandSpec>& table() {
    // This static local is initialised once, and C++ makes that first initialisation thread-safe.
    // Modules are appended in this order, so a name listed twice resolves to its first entry.
    static const std::vector<CommandSpec> commands = [] {
        std::vector<CommandSpec> all;
        for (auto part : {library_commands(), download_commands(), tray_commands(),
                          discord_commands(), support_commands()}) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }();
    return commands;
}

const CommandSpec* find(std::string_view name) {
    for (const auto& spec : table()) {
        if (spec.name.size() == name.size() && spec.name == name) return &spec;
    }
    return nullptr;
}

}  // namespace

CallReply run_command(const Runtime& rt, const CommandSpec& spec, const Payload& payload) {
    Args args(spec.name, payload);
    // An unexpected fault still answers the call: the page must never wait forever.
    try {
        return to_reply(spec.run(rt, args));
    } catch (const std::exception& e) {
        shell::logging::logger("tevrasol_lib")->error("command {} failed: {}", spec.name, e.what());
        return to_reply(fail(e.what()));
    } catch (...) {
        shell::logging::logger("tevrasol_lib")->error("command {} failed", spec.name);
        return to_reply(fail("unknown error"));
    }
}

shell::Result<const json*, json> Args::lookup(std::string_view key) const {
    // A raw-bytes payload carries no JSON, so every argument lookup for that call fails.
    if (!payload_.value) {
        return std::unexpected<json>(invalid(
            key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                     " but the IPC call used a bytes payload"));
    }
    const json& v = *payload_.value;
    // A payload that is not an object, such as an array or null, reports each key as missing.
    if (v.is_object()) {
        // A null value reaches the reader, which refuses it: every argument is required.
        if (auto it = v.find(key); it != v.end()) return &*it;
    }
    return std::unexpected<json>(
        invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
}

shell::Result<std::string, json> Args::path(std::string_view key) {
    auto value = text(key);
    if (!value) return value;
    // The check only validates the text; the unchanged string is what the command receives.
    if (auto checked = shell::path_from_text(*value); !checked) return std::unexpected<json>(invalid(key, checked.error()));
    return value;
}

json Args::invalid(std::string_view key, std::string_view reason) const {
    // For example, key "path" and command "library_read" give "invalid args `path` for command
    // `library_read`: " followed by the reason.
    return json("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                "`: " + std::string(reason));
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

CallReply to_reply(CommandResult result) {
    auto dump = [](const json& v, bool ok) -> CallReply {
        try {
            return CallReply{ok, false, v.dump()};
        } catch (const json::exception& e) {
            return CallReply{false, false, json("JSON error: " + std::string(e.what())).dump(
                                               -1, ' ', false, json::error_handler_t::replace)};
        }
    };
    if (!result) return dump(result.error(), false);
    // Bytes, JsonText and OpenFile are passed on without being written as JSON; only a plain json
    // value goes through dump.
    if (auto* bytes = std::get_if<Bytes>(&*result)) return CallReply{true, true, std::move(bytes->data)};
    if (auto* text = std::get_if<JsonText>(&*result)) return CallReply{true, false, std::move(text->text)};
    if (auto* open = std::get_if<OpenFile>(&*result)) return CallReply{true, true, {}, std::move(open->file)};
    return dump(std::get<json>(*result), true);
}

bool invoke_handler(const Runtime& rt, Call call) {
    const CommandSpec* spec = find(call.name);
    if (spec == nullptr) return false;
    // The call goes into a shared_ptr so the task keeps it, including its reply function, alive
    // until it answers.
    auto shared = std::make_shared<Call>(std::move(call));
    // The Runtime is copied by value, but its app, states and pool are references that must
    // outlive the task.
    Runtime copy = rt;
    rt.pool.spawn([copy, spec, shared] { shared->reply(run_command(copy, *spec, shared->payload)); });
    return true;
}

CallReply invoke_blocking(const Runtime& rt, std::string_view name, const Payload& payload) {
    const CommandSpec* spec = find(name);
    // This text matches what the shell answers for an unknown name, written as a JSON string.
    if (spec == nullptr) return CallReply{false, false, json(not_found_text(name)).dump()};
    return run_command(rt, *spec, payload);
}

}  // namespace tevrasol::lib
