#pragma once
// A call from the app page to one of the program's commands or one of the shell's service
// operations, whatever carries it (the ipc scheme, the web-process extension's message): what
// the request names, the checks it must pass, and which handler runs it. The backend supplies
// the transport (how the body arrives, how the answer leaves), the calling window and the
// main thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/base/result.hpp"
#include "shell/core/bridge/app_builder.hpp"
#include "shell/core/bridge/app_config.hpp"
#include "shell/core/bridge/service_registry.hpp"
#include "shell/core/platform/handle.hpp"

namespace shell {

// The headers a bridge call carries besides its body.
inline constexpr std::string_view kTokenHeader = "X-Tevrasol-Token";
inline constexpr std::string_view kKindHeader = "X-Tevrasol-Kind";

// The text a call from anywhere but the app page receives (status 403).
inline constexpr std::string_view kNotFromAppPage = "bridge calls are accepted only from the app page";

// Answers a call: once, on the main thread.
using CallAnswer = std::function<void(int status, const char* content_type, std::string body)>;
// Answers a call with raw bytes that are the whole content of an open file (a descriptor the
// answer takes over); only transports that can hand a file to the page have one.
using CallAnswerFile = std::function<void(file_io::NativeFile file)>;

// Answers with `value` as JSON (invalid UTF-8 replaced).
void answer_json(const CallAnswer& answer, int status, const nlohmann::json& value);

// The headers of a scheme request say it comes from the app page of this run: its origin is the
// app origin and it carries the run's token. Either may be null (the header is missing).
bool call_headers_trusted(const char* origin, const char* token, std::string_view run_token);

// ---- what a request names ----
struct CallHead {
    std::string name;
    bool service = false;        // a service operation, else a command
    bool bytes_payload = false;  // the body is raw bytes, not JSON arguments
};

// A bridge call over the ipc scheme before its body is read.
struct CallRequest {
    std::string_view method;
    bool trusted = false;  // from the app page of a known window, with the run's token
    // The request URL's path, still percent-encoded; nothing when the URL does not name
    // "localhost".
    std::optional<std::string> url_path;
    const char* kind = nullptr;          // the kind header
    const char* content_type = nullptr;  // the Content-Type header
};

// A call refused before it runs: the status and the text the page receives as JSON.
struct CallRefusal {
    int status = 400;
    std::string message;
};

// The call a request names, or its refusal, checked in this order: a method other than POST
// (405), a caller other than the app page (403), no call name (404).
Result<CallHead, CallRefusal> read_call_request(const CallRequest& request);

// Refuses a body of `size` bytes (as declared, read so far, or whole) when it is larger than
// `cap` (413). A declared length above the cap is refused before a byte is read.
Result<void, CallRefusal> check_body_size(std::uint64_t size, std::uint64_t cap);

// ---- reading the body ----
// How much to ask for next when `have` bytes of the body have arrived: small for the first read
// (most calls carry a few hundred bytes, and a large buffer per call costs a map and an unmap),
// more as the body grows; one byte more than the cap allows is enough to know the body is too
// large.
std::size_t next_body_read(std::size_t have, std::uint64_t cap);

// Bodies up to this size are parsed on the main thread; larger ones on a worker.
inline constexpr std::size_t kInlineParse = 64 * 1024;

// The JSON arguments of a body (an empty body is "{}"); discarded when it is not JSON.
nlohmann::json parse_call_args(const std::string& body);

// ---- running the call ----
// Where a call goes once its arguments are known. Set by the backend for the calling window.
struct CallRoutes {
    CallOrigin origin;
    const AccessCheck& access;
    // Runs the shell's own operation `name` for the calling window; nothing when `name` is not
    // one of them.
    std::function<std::optional<Result<nlohmann::json>>(const std::string& name, const nlohmann::json& args)>
        core_op;
    const ServiceRegistry& services;
    const CommandHandler& commands;
    // Runs work on the main thread: `post` never waits, `invoke` waits (and runs at once on the
    // main thread).
    std::function<void(std::function<void()>)> post;
    std::function<void(const std::function<void()>&)> invoke;
};

// Runs a call whose caller has been checked: arguments that are not JSON (400); a service
// operation passes the access check (403), then goes to the shell's own operation or the
// registered service of that name (404 when none); a command goes to the program's handler
// (404 when there is none, 400 when it does not know the name). `answer_file`, when set, lets
// a command answer with an open file.
void route_call(const CallRoutes& routes, CallHead head, std::optional<nlohmann::json> payload,
                const CallAnswer& answer, const CallAnswerFile& answer_file);

}  // namespace shell
