/*
 * Decides what a bridge request names, whether it may run, and which handler answers it; the
 * transport itself is left to the backend. read_call_request and check_body_size refuse a request
 * before its body is used. next_body_read sizes the reads of the body and parse_call_args turns it
 * into arguments. route_call then sends the call to the access check and a shell operation or
 * service, or else to the program's command handler. Every answer goes back to the main thread
 * through the routes' post or invoke.
 */
#include "shell/core/bridge/bridge_call.hpp"

#include <algorithm>
#include <memory>

#include "shell/core/bridge/bridge_script.hpp"
#include "shell/core/bridge/file_scope.hpp"

namespace shell {

using json = nlohmann::json;

namespace {

constexpr std::size_t kBodyChunk = 1 << 20;
constexpr std::size_t kFirstRead = 16 * 1024;

}  // namespace

void answer_json(const CallAnswer& answer, int status, const json& value) {
    // A compact dump that replaces invalid UTF-8 instead of throwing, so a handler's odd string
    // cannot abort the answer.
    answer(status, "application/json", value.dump(-1, ' ', false, json::error_handler_t::replace));
}

bool call_headers_trusted(const char* origin, const char* token, std::string_view run_token) {
    if (origin == nullptr || std::string_view(origin) != kAppOrigin) return false;
    return token != nullptr && run_token == token;
}

Result<CallHead, CallRefusal> read_call_request(const CallRequest& request) {
    if (request.method != "POST") return unexpected(CallRefusal{405, "method not allowed"});
    if (!request.trusted) return unexpected(CallRefusal{403, std::string(kNotFromAppPage)});
    const auto& raw = request.url_path;
    // The leading "/" is stripped; a bare "/" or an escape that percent_decode rejects leaves no
    // name and gives a 404.
    auto name = raw && raw->size() > 1 ? percent_decode(raw->substr(1)) : std::nullopt;
    if (!name) return unexpected(CallRefusal{404, "no call name"});
    CallHead head;
    head.name = std::move(*name);
    head.service = request.kind != nullptr && std::string_view(request.kind) == "service";
    // A prefix match, so a Content-Type with parameters after the media type still counts as raw
    // bytes.
    head.bytes_payload = request.content_type != nullptr &&
                         std::string_view(request.content_type).starts_with("application/octet-stream");
    return head;
}

Result<void, CallRefusal> check_body_size(std::uint64_t size, std::uint64_t cap) {
    if (size <= cap) return {};
    return unexpected(
        CallRefusal{413, "the call's arguments are larger than " + std::to_string(cap) + " bytes"});
}

std::size_t next_body_read(std::size_t have, std::uint64_t cap) {
    const std::uint64_t grown = std::clamp<std::uint64_t>(have, kFirstRead, kBodyChunk);
    // The unsigned subtraction requires have <= cap. With a cap of 160 MiB: have 0 asks for 16
    // KiB, have 100 000 asks for 100 000, and have 5 MiB asks for 1 MiB. With cap 1000 and have
    // 990 it asks for 11, so the body can reach cap + 1 and check_body_size refuses it.
    return static_cast<std::size_t>(std::min<std::uint64_t>(grown, cap + 1 - have));
}

json parse_call_args(const std::string& body) {
    // Parsing without exceptions yields a discarded value, which route_call answers with a 400.
    return json::parse(body.empty() ? std::string("{}") : body, nullptr, false);
}

void route_call(const CallRoutes& routes, CallHead head, std::optional<json> payload,
                const CallAnswer& answer, const CallAnswerFile& answer_file) {
    if (payload && payload->is_discarded())
        return answer_json(answer, 400, "the call's arguments are not JSON");
    const std::string& name = head.name;
    if (head.service) {
        // A raw-bytes service call has no payload and so gets an empty object as its arguments.
        json args = payload.value_or(json::object());
        if (!routes.access) return answer_json(answer, 403, "service operations are not available");
        // The check runs before core_op, so the shell's own operations are gated by the same
        // grants as registered services.
        if (auto allowed = routes.access(name, routes.origin, args); !allowed) {
            return answer_json(answer, 403, allowed.error());
        }
        // The shell's own operations act on the calling window and page.
        if (auto result = routes.core_op(name, args)) {
            if (*result) return answer_json(answer, 200, **result);
            return answer_json(answer, 400, result->error());
        }
        const ServiceHandler* handler = routes.services.find(name);
        if (handler == nullptr) return answer_json(answer, 404, "service operation " + name + " not found");
        (*handler)(args, [answer, invoke = routes.invoke](Result<json> result) {
            // invoke waits on the main thread, so the captured result stays alive while the lambda
            // reads it by reference.
            invoke([&] {
                if (result)
                    answer_json(answer, 200, *result);
                else
                    answer_json(answer, 400, result.error());
            });
        });
        return;
    }

    if (!routes.commands) return answer_json(answer, 404, "Command " + name + " not found");
    CommandCall command{
        name, std::move(payload), [answer, post = routes.post](bool ok, bool binary, std::string reply) {
            // Shared so that copying the posted std::function does not copy the body; the
            // non-const string can still be moved out inside the const lambda.
            auto shared = std::make_shared<std::string>(std::move(reply));
            post([answer, ok, binary, shared] {
                answer(ok ? 200 : 400, binary ? "application/octet-stream" : "application/json",
                       std::move(*shared));
            });
        }};
    if (answer_file) {
        command.reply_file = [answer_file, post = routes.post](file_io::Reader file) {
            // The descriptor is released from the Reader so it outlives it until the main thread
            // hands it to answer_file.
            const auto fd = file.release();
            post([answer_file, fd] { answer_file(fd); });
        };
    }
    // A false return means the handler did not take the call, so the shell answers it here.
    if (!routes.commands(std::move(command))) answer_json(answer, 400, "Command " + name + " not found");
}

}  // namespace shell
