#pragma once
// The command boundary: a call names a command and carries a JSON object of arguments; it
// ends in exactly one reply, a value or an error value (a JSON string, or null for the
// Discord commands' poisoned state).
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/core/bridge/app_handle.hpp"
#include "shell/core/platform/file_io.hpp"
#include "shell/core/base/json_read.hpp"
#include "shell/core/base/result.hpp"
#include "shell/core/base/worker_pool.hpp"
#include "src/discord/discord_state.hpp"
#include "src/library/download_state.hpp"
#include "src/tray/tray_state.hpp"

namespace tevrasol::lib {

using json = nlohmann::json;

// The call's payload: a JSON value, or raw bytes (which no command reads arguments from).
struct Payload {
    std::optional<json> value;
    static Payload from_json(json v) { return Payload{std::move(v)}; }
    static Payload raw_bytes() { return Payload{std::nullopt}; }
};

// What goes back over the wire: JSON text or raw bytes, and whether the call succeeded.
struct CallReply {
    bool ok = true;
    bool binary = false;
    std::string body;
    // Raw bytes as an open file, in place of `body` (only where Runtime::open_files allows).
    std::shared_ptr<shell::file_io::Reader> file = {};
};
using ReplyFn = std::function<void(CallReply)>;

struct Call {
    std::string name;
    Payload payload;
    ReplyFn reply;
};

// Raw bytes answered unchanged (library_read).
struct Bytes {
    std::string data;
};

// A value already written as compact JSON text, for records whose key order is part of the
// reply (`LibraryEntry`).
struct JsonText {
    std::string text;
};

// Raw bytes as the whole content of an open file, for a transport that takes one
// (Runtime::open_files).
struct OpenFile {
    std::shared_ptr<shell::file_io::Reader> file;
};

// A command's success value: JSON (null when there is nothing to answer), JSON text or raw
// bytes (in memory or as an open file).
using Value = std::variant<json, Bytes, JsonText, OpenFile>;
using CommandResult = shell::Result<Value, json>;

// An error value that is a text.
inline std::unexpected<json> fail(std::string text) { return std::unexpected<json>(json(std::move(text))); }

struct ManagedStates {
    discord::DiscordState discord;
    tray::TrayState tray;
    library::DownloadState downloads;
};

// What a command task is given besides its arguments.
struct Runtime {
    shell::AppHandle& app;
    ManagedStates& states;
    shell::WorkerPool& pool;
    // The call's transport takes raw bytes as an open file (OpenFile).
    bool open_files = false;
};

// Reads the arguments of one call, in the order the command asks for them.
class Args {
public:
    Args(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}

    // The value under `key` read by `read` (a function json -> shell::json_read::R<T>).
    // Errors are the boundary's "invalid args" texts.
    template <class Read>
    auto get(std::string_view key, Read&& read)
        -> shell::Result<typename std::invoke_result_t<Read, const json&>::value_type, json> {
        auto value = lookup(key);
        if (!value) return std::unexpected<json>(std::move(value.error()));
        auto result = read(**value);
        if (!result) return std::unexpected<json>(invalid(key, result.error()));
        return std::move(*result);
    }

    shell::Result<std::string, json> text(std::string_view key) { return get(key, shell::json_read::string); }
    shell::Result<bool, json> boolean(std::string_view key) { return get(key, shell::json_read::boolean); }
    // A text that names a file or folder; one holding a NUL character is refused here, before
    // the command touches anything.
    shell::Result<std::string, json> path(std::string_view key);

    std::string_view command() const { return command_; }

private:
    shell::Result<const json*, json> lookup(std::string_view key) const;
    json invalid(std::string_view key, std::string_view reason) const;

    std::string_view command_;
    const Payload& payload_;
};

using CommandFn = CommandResult (*)(const Runtime& rt, Args& args);

struct CommandSpec {
    std::string_view name;
    CommandFn run;
};

// Every command name the page may call.
inline constexpr std::string_view kCommandNames[] = {
    "library_list",      "library_read",        "library_move",     "library_update",
    "library_import",    "library_remove",      "library_reveal",   "library_usage",
    "library_cancel",    "library_download",    "saves_export",     "saves_import",
    "open_library_folder", "open_log_folder",   "set_close_to_tray", "set_tray_labels",
    "set_tray_recent",   "discord_available",   "discord_status",   "discord_set_presence",
    "discord_clear",
};

// The commands of each module, registered into the dispatcher's table.
std::vector<CommandSpec> library_commands();
std::vector<CommandSpec> download_commands();
std::vector<CommandSpec> tray_commands();
std::vector<CommandSpec> discord_commands();
std::vector<CommandSpec> support_commands();

// Turns a command's outcome into the wire reply ("JSON error: ..." when a value cannot be
// written as JSON).
CallReply to_reply(CommandResult result);

// The dispatcher: starts the named command's task on the pool and answers true, or answers
// false for a name outside the table (the shell then fails the call with
// "Command {} not found"). Never waits for the command.
bool invoke_handler(const Runtime& rt, Call call);

// Runs one command task: reads the arguments, runs the body and turns the outcome into the
// reply. A body that throws answers the exception's text as its error, so every call gets
// exactly one reply.
CallReply run_command(const Runtime& rt, const CommandSpec& spec, const Payload& payload);

// Runs one call to its end on the calling thread; for tools and tests.
CallReply invoke_blocking(const Runtime& rt, std::string_view name, const Payload& payload);

// "Command {} not found".
std::string not_found_text(std::string_view name);

}  // namespace tevrasol::lib
