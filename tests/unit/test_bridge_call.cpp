// The routing of a bridge call without a web view: what a request names, the order of its
// checks, and where the call goes once its arguments are known.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/core/bridge/bridge_call.hpp"

namespace {

using json = nlohmann::json;

TEST(BridgeCall, RequestsAreCheckedInOrderAndNameTheirCall) {
    struct Case {
        const char* method;
        bool trusted;
        std::optional<std::string> path;
        const char* kind;
        const char* type;
        // 0 marks a request that read_call_request accepts; any other value is the expected HTTP
        // status of its refusal.
        int status;  // 0: accepted
        // Holds the refusal message for refused requests, or the decoded call name for accepted
        // ones.
        std::string text_or_name;
        bool service = false, bytes = false;
    } cases[] = {
        {"GET", false, std::nullopt, nullptr, nullptr, 405, "method not allowed"},
        {"POST", false, "/echo", nullptr, nullptr, 403, "bridge calls are accepted only from the app page"},
        {"POST", true, std::nullopt, nullptr, nullptr, 404, "no call name"},
        {"POST", true, "/", nullptr, nullptr, 404, "no call name"},
        {"POST", true, "/bad%zzname", nullptr, nullptr, 404, "no call name"},
        {"POST", true, "/save%20game", "command", "application/json", 0, "save game"},
        {"POST", true, "/store.set", "service", nullptr, 0, "store.set", true},
        {"POST", true, "/import", "Service", "application/octet-stream; x=1", 0, "import", false, true},
    };
    for (const auto& c : cases) {
        // Request fields in order: method, page flag, path, kind header, content type. The first
        // rows fix the check order. The method comes first: a GET from an unflagged page with no
        // path still gets 405. The flag comes next: 403 even with a valid path. The name is
        // checked last: a bare / or a malformed escape names no call.
        auto head = shell::read_call_request({c.method, c.trusted, c.path, c.kind, c.type});
        if (c.status != 0) {
            ASSERT_FALSE(head.has_value()) << c.text_or_name;
            EXPECT_EQ(head.error().status, c.status) << c.text_or_name;
            EXPECT_EQ(head.error().message, c.text_or_name);
            continue;
        }
        ASSERT_TRUE(head.has_value()) << c.text_or_name;
        // %20 decodes to a space in the name. Only the exact kind service marks a service call;
        // Service does not. An octet-stream type marks a bytes payload even with parameters after
        // the semicolon.
        EXPECT_EQ(head->name, c.text_or_name);
        EXPECT_EQ(head->service, c.service) << c.text_or_name;
        EXPECT_EQ(head->bytes_payload, c.bytes) << c.text_or_name;
    }
}

TEST(BridgeCall, BodiesAreReadInGrowingChunksUpToOneBytePastTheCap) {
    constexpr std::uint64_t kLarge = 1ull << 30;
    // Chunks start at 16 KiB, then equal what has been read so far, so the total doubles, with a
    // cap of 1 MiB per read. Reads also stop at cap + 1 bytes: with a cap of 10, reading from 0
    // asks for 11 and from 10 asks for 1. That extra byte lets check_body_size tell a full body
    // from an oversized one.
    EXPECT_EQ(shell::next_body_read(0, kLarge), 16u * 1024);
    EXPECT_EQ(shell::next_body_read(100 * 1024, kLarge), 100u * 1024);
    EXPECT_EQ(shell::next_body_read(8u << 20, kLarge), 1u << 20);
    EXPECT_EQ(shell::next_body_read(0, 10), 11u);
    EXPECT_EQ(shell::next_body_read(10, 10), 1u);

    // A body exactly at the cap passes; one byte more is refused with 413 and a message naming the
    // cap.
    EXPECT_TRUE(shell::check_body_size(10, 10).has_value());
    auto refused = shell::check_body_size(11, 10);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().status, 413);
    EXPECT_EQ(refused.error().message, "the call's arguments are larger than 10 bytes");
}

// What the reply callback received for one call: status, content type and body.
struct Answered {
    int status = 0;
    std::string type, body;
};

// Routes one call and answers what the page would receive; work for the main thread runs at once.
Answered route(const shell::AccessCheck& access, const shell::ServiceRegistry& services,
               const shell::CommandHandler& commands, shell::CallHead head, std::optional<json> payload) {
    Answered out;
    // The only core op here is window.title. Returning nullopt for any other name passes the call
    // on to services. A missing title argument returns an error, which the router answers with
    // 400.
    const shell::CallRoutes routes{
        .origin = {"main", true},
        .access = access,
        .core_op = [](const std::string& name, const json& args) -> std::optional<shell::Result<json>> {
            if (name != "window.title") return std::nullopt;
            if (!args.contains("title")) return shell::unexpected(std::string("no title"));
            return args["title"];
        },
        .services = services,
        .commands = commands,
        .post = [](std::function<void()> fn) { fn(); },
        .invoke = [](const std::function<void()>& fn) { fn(); },
    };
    shell::route_call(routes, std::move(head), std::move(payload),
                      [&](int status, const char* type, std::string body) {
                          // Copies status, type and body into out for the caller of route to
                          // inspect.
                          out = {status, type, std::move(body)};
                      },
                      {});
    return out;
}

TEST(BridgeCall, CallsGoToTheirHandlerOrGetTheirRefusal) {
    // Despite its name, this check grants only callers whose window label is main.
    const shell::AccessCheck allow_all = [](std::string_view, const shell::CallOrigin& origin, const json&) {
        return origin.window_label == "main" ? shell::Result<void>()
                                             : shell::unexpected(std::string("other"));
    };
    // Refuses every operation, naming it in the error text that becomes the reply body.
    const shell::AccessCheck deny = [](std::string_view op, const shell::CallOrigin&, const json&) {
        return shell::Result<void>(shell::unexpected("denied " + std::string(op)));
    };
    shell::ServiceRegistry services;
    // store.get answers with the key argument, or a null JSON value when the key is absent.
    services.add("store.get",
                 [](const json& args, shell::ServiceDone done) { done(args.value("key", json())); });
    const shell::CommandHandler commands = [](shell::CommandCall call) {
        // Returning false tells the router this handler does not know the name.
        if (call.name != "echo") return false;
        // Replies ok and marks the body binary when there is no JSON payload. The body is the
        // payload's JSON text, or raw when there is none.
        call.reply(true, !call.payload.has_value(), call.payload ? call.payload->dump() : "raw");
        return true;
    };
    // An empty handler, which the router treats differently from one that declines a name.
    const shell::CommandHandler none;
    // Parsing with exceptions off turns the malformed text into nlohmann's discarded value.
    // Routing that value gives the 400 "not JSON" reply.
    const json discarded = json::parse("{", nullptr, false);
    // CallHead fields: name, service flag, bytes flag.
    const auto service = [](std::string name) { return shell::CallHead{std::move(name), true, false}; };
    const auto command = [](std::string name) { return shell::CallHead{std::move(name), false, false}; };

    struct Case {
        const char* what;
        Answered answered;
        int status;
        std::string type, body;
    } cases[] = {
        {"not JSON", route(allow_all, services, commands, command("echo"), discarded), 400,
         "application/json", R"("the call's arguments are not JSON")"},
        {"no access check", route({}, services, commands, service("store.get"), json::object()), 403,
         "application/json", R"("service operations are not available")"},
        {"refused", route(deny, services, commands, service("store.get"), json::object()), 403,
         "application/json", R"("denied store.get")"},
        {"core op", route(allow_all, services, commands, service("window.title"), json{{"title", "T"}}), 200,
         "application/json", R"("T")"},
        {"core op error", route(allow_all, services, commands, service("window.title"), std::nullopt), 400,
         "application/json", R"("no title")"},
        {"service", route(allow_all, services, commands, service("store.get"), json{{"key", 7}}), 200,
         "application/json", "7"},
        {"no service", route(allow_all, services, commands, service("store.nope"), json::object()), 404,
         "application/json", R"("service operation store.nope not found")"},
        {"command", route(allow_all, services, commands, command("echo"), json{{"a", 1}}), 200,
         "application/json", R"({"a":1})"},
        {"raw bytes", route(allow_all, services, commands, command("echo"), std::nullopt), 200,
         "application/octet-stream", "raw"},
        {"unknown command", route(allow_all, services, commands, command("nope"), json::object()), 400,
         "application/json", R"("Command nope not found")"},
        {"no command handler", route(allow_all, services, none, command("echo"), json::object()), 404,
         "application/json", R"("Command echo not found")"},
    };
    // Contrasts the rows pin down. A missing access check and a refusal both give 403. An unknown
    // command gives 400 when a handler declines it, but 404 when no handler is set. Errors come
    // back as JSON strings, while a command called without a JSON payload answers with
    // octet-stream.
    for (const auto& c : cases) {
        EXPECT_EQ(c.answered.status, c.status) << c.what;
        EXPECT_EQ(c.answered.type, c.type) << c.what;
        EXPECT_EQ(c.answered.body, c.body) << c.what;
    }
}

}  // namespace
