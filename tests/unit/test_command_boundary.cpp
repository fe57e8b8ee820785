/*
 * Tests the point where a named call reaches the command table. Only exact table names run. A body
 * that throws still yields one failed reply carrying the exception's message. Argument reading
 * reports each kind of bad value with a message naming the key and the command, and to_reply turns
 * values, bytes and errors into replies. The fixture builds a Runtime over a recording app handle,
 * a state store and a worker pool.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "src/lib/command.hpp"
#include "tests/support/recording_app_handle.hpp"

using namespace tevrasol::lib;
using nlohmann::json;

namespace {

struct Boundary : ::testing::Test {
    tevrasol::testing::RecordingAppHandle app;
    ManagedStates states;
    shell::WorkerPool pool;
    // Declared last because it is constructed from the three members above, which are initialised
    // first in declaration order.
    Runtime rt{app, states, pool};
};

}  // namespace

TEST_F(Boundary, NamesOutsideTheTableAreNotFound) {
    // Near misses of a real name: truncated, upper case, empty, with a trailing space. Both invoke
    // paths refuse them all.
    for (std::string name : {"library_lis", "LIBRARY_LIST", "", "library_list ", "unknown_command"}) {
        EXPECT_FALSE(invoke_handler(rt, Call{name, Payload::from_json(json::object()), [](CallReply) {}})) << name;
        const auto reply = invoke_blocking(rt, name, Payload::from_json(json::object()));
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(json::parse(reply.body), json("Command " + name + " not found"));
    }
}

TEST_F(Boundary, ABodyThatThrowsStillAnswersOnce) {
    // The body throws instead of returning; run_command must turn the exception's text into the
    // error reply.
    const CommandSpec spec{"library_list", [](const Runtime&, Args&) -> CommandResult {
                               throw std::runtime_error("disk on fire");
                           }};
    const auto reply = run_command(rt, spec, Payload::from_json(json::object()));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(json::parse(reply.body), json("disk on fire"));
}

TEST(ArgsReader, ReportsMissingWrongTypeNullAndBytes) {
    const Payload obj = Payload::from_json(json{{"enabled", "yes"}, {"nothing", nullptr}, {"dir", "/x"}});
    Args args("set_close_to_tray", obj);
    // A null value counts as the wrong type, not as a missing key.
    EXPECT_EQ(args.boolean("enabled").error(),
              json("invalid args `enabled` for command `set_close_to_tray`: invalid type: string \"yes\", expected a boolean"));
    EXPECT_EQ(args.boolean("nothing").error(),
              json("invalid args `nothing` for command `set_close_to_tray`: invalid type: null, expected a boolean"));
    EXPECT_EQ(args.text("id").error(),
              json("invalid args `id` for command `set_close_to_tray`: command set_close_to_tray missing required key id"));
    EXPECT_EQ(*args.text("dir"), "/x");

    // A bytes payload has no keys, so every keyed read fails with its own message.
    const Payload bytes = Payload::raw_bytes();
    Args raw("library_read", bytes);
    EXPECT_EQ(raw.text("dir").error(),
              json("invalid args `dir` for command `library_read`: command library_read expected a value for key dir "
                   "but the IPC call used a bytes payload"));
}

TEST(Reply, FormsAndUnwritableJson) {
    auto null_reply = to_reply(Value{json(nullptr)});
    EXPECT_TRUE(null_reply.ok);
    EXPECT_EQ(null_reply.body, "null");

    // Built with an explicit length so the embedded NUL byte survives, giving a binary reply of
    // exactly 5 bytes.
    auto bytes = to_reply(Value{Bytes{std::string("FWS\0\x01", 5)}});
    EXPECT_TRUE(bytes.binary);
    EXPECT_EQ(bytes.body.size(), 5u);

    auto error = to_reply(CommandResult(fail("busy")));
    EXPECT_FALSE(error.ok);
    EXPECT_EQ(error.body, "\"busy\"");

    auto null_error = to_reply(CommandResult(std::unexpected<json>(json(nullptr))));
    EXPECT_FALSE(null_error.ok);
    EXPECT_EQ(null_error.body, "null");

    // \xff is not valid UTF-8, so serialising fails; the reply reports the JSON error instead of
    // throwing.
    auto bad = to_reply(Value{json{{"swfPath", std::string("/tmp/\xff.swf")}}});
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(json::parse(bad.body).get<std::string>().starts_with("JSON error: "));
}
