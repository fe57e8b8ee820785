/*
 * Tests the Discord presence commands through invoke_blocking against a test peer on a Unix socket
 * inside a private XDG_RUNTIME_DIR. The fixture points that variable at a temp folder, sets both
 * IPC timeouts, and restores the variable in TearDown. The peer records each frame it receives
 * with its opcode, connection number and JSON body, and the tests inspect them. The tests cover
 * the handshake, SET_ACTIVITY contents, connecting only when needed, reconnecting after failures,
 * poisoned state, argument errors and socket discovery.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "config/build_settings.hpp"
#include "src/discord/discord_commands.hpp"
#include "src/lib/command.hpp"
#include "tests/support/discord_ipc_peer.hpp"
#include "tests/support/recording_app_handle.hpp"
#include "tests/support/temp_dir.hpp"

using namespace tevrasol;
namespace tt = tevrasol::testing;
using nlohmann::json;
using Peer = tt::DiscordIpcPeer;

namespace {

// Opcodes by which the tests filter the peer's recorded frames.
constexpr std::uint32_t kHandshake = 0, kFrame = 1, kClose = 2, kPong = 4;

// A Discord peer on discord-ipc-0 in a private XDG_RUNTIME_DIR, and the commands run through
// the command boundary.
struct DiscordIpc : ::testing::Test {
    // The temp folder serves both as the app handle's path and as the runtime dir where the
    // sockets live.
    tt::TempDir runtime;
    tt::RecordingAppHandle app{runtime.path()};
    lib::ManagedStates states;
    shell::WorkerPool pool;
    lib::Runtime rt{app, states, pool};
    // Listens on discord-ipc-0 only after start(); tests that call status before start get false.
    Peer peer{runtime.path() / "discord-ipc-0"};
    // Holds the caller's XDG_RUNTIME_DIR so TearDown can put it back, or unset it if there was
    // none.
    std::optional<std::string> saved_runtime_dir;

    void SetUp() override {
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_dir = v;
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        // One second for connecting and for each reply; the failure test lowers both to 300 ms to
        // stay short.
        states.discord.config.ipc.connect_timeout = std::chrono::milliseconds(1000);
        states.discord.config.ipc.reply_timeout = std::chrono::milliseconds(1000);
    }
    void TearDown() override {
        peer.stop();
        if (saved_runtime_dir) {
            ::setenv("XDG_RUNTIME_DIR", saved_runtime_dir->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }

    // The default empty object is what discord_clear takes, and what makes discord_status miss its
    // reconnect key.
    lib::CallReply call(std::string_view name, json payload = json::object()) {
        return lib::invoke_blocking(rt, name, lib::Payload::from_json(std::move(payload)));
    }
    // Parses the reply body, which is true or false depending on whether a connection could be
    // made and used.
    json status(bool reconnect) {
        auto reply = call("discord_status", json{{"reconnect", reconnect}});
        EXPECT_TRUE(reply.ok) << reply.body;
        return json::parse(reply.body);
    }
    void set_presence(json presence) {
        auto reply = call("discord_set_presence", json{{"presence", std::move(presence)}});
        EXPECT_TRUE(reply.ok) << reply.body;
        // set_presence answers null even when the write fails, as the write-failure test relies
        // on.
        EXPECT_EQ(reply.body, "null");
    }
    // The args of the last SET_ACTIVITY the peer received.
    json last_args() {
        auto frames = peer.frames(kFrame);
        // Null when the peer has received no SET_ACTIVITY yet.
        return frames.empty() ? json() : frames.back().body["args"];
    }
};

// Expected activity when only details is set: the command adds the product icon and the "Tevrasol"
// text as assets.
json activity_for(const std::string& details) {
    return json{{"details", details},
                {"assets", {{"large_image", discord::product_icon_url()}, {"large_text", "Tevrasol"}}}};
}

}  // namespace

TEST_F(DiscordIpc, HandshakeThenSetActivityWithPidAndNonce) {
    peer.start();
    // The object form maps startedAt to timestamps.start, and buttonLabel with buttonUrl to a
    // one-element buttons array.
    set_presence(json{{"details", "Playing"}, {"state", "Arcade"}, {"startedAt", 1700000000},
                      {"buttonLabel", "Open on Tevrasol"}, {"buttonUrl", "https://s.test/games/x"}});
    // The positional form needs seven elements with details first; nulls leave the other fields
    // out.
    set_presence(json::array({"Second", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}));

    auto handshakes = peer.frames(kHandshake);
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0].body, (json{{"v", 1}, {"client_id", std::string(build::discord_app_id)}}));
    // The handshake's client id is the build's Discord app id, checked to be 19 characters.
    EXPECT_EQ(build::discord_app_id.size(), 19u);

    auto sets = peer.frames(kFrame);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(peer.accepted(), 1);  // one connection carries both
    for (const auto& f : sets) {
        EXPECT_EQ(f.body["cmd"], "SET_ACTIVITY");
        EXPECT_EQ(f.body["args"]["pid"], ::getpid());
        // Each SET_ACTIVITY carries the process id and its own string nonce, and the two nonces
        // differ.
        EXPECT_TRUE(f.body["nonce"].is_string());
    }
    EXPECT_NE(sets[0].body["nonce"], sets[1].body["nonce"]);
    EXPECT_EQ(sets[0].body["args"]["activity"],
              (json{{"details", "Playing"},
                    {"state", "Arcade"},
                    {"timestamps", {{"start", 1700000000}}},
                    {"assets", {{"large_image", discord::product_icon_url()}, {"large_text", "Tevrasol"}}},
                    {"buttons", json::array({{{"label", "Open on Tevrasol"}, {"url", "https://s.test/games/x"}}})}}));
    EXPECT_EQ(sets[1].body["args"]["activity"], activity_for("Second"));
}

TEST_F(DiscordIpc, PresenceWaitsForDiscordAndIsSentOnceItRuns) {
    // With no peer listening the presence is only stored, and status reports false.
    set_presence(json{{"details", "Browsing"}});
    EXPECT_EQ(status(false), false);

    peer.start();
    // The first status with a peer running connects and sends the stored presence.
    EXPECT_EQ(status(false), true);
    EXPECT_EQ(last_args()["activity"], activity_for("Browsing"));

    // The same through a presence call after Discord went away and came back.
    peer.stop();
    // While Discord is gone this call fails quietly but replaces the stored presence; after the
    // restart the newest one, "Again", is sent.
    set_presence(json{{"details", "Later"}});
    peer.start();
    set_presence(json{{"details", "Again"}});
    EXPECT_EQ(last_args()["activity"], activity_for("Again"));
}

TEST_F(DiscordIpc, ClearWithoutConnectionDoesNotConnect) {
    peer.start();
    auto reply = call("discord_clear");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "null");
    // Clearing while unconnected opens no connection.
    EXPECT_EQ(peer.accepted(), 0);

    // The next status connects and clears: SET_ACTIVITY without an activity.
    EXPECT_EQ(status(false), true);
    // A clear is a SET_ACTIVITY whose args hold only the pid.
    EXPECT_EQ(last_args(), (json{{"pid", ::getpid()}}));

    // While connected, clear clears at once.
    set_presence(json{{"details", "Shown"}});
    EXPECT_TRUE(call("discord_clear").ok);
    EXPECT_EQ(last_args(), (json{{"pid", ::getpid()}}));
    EXPECT_EQ(peer.accepted(), 1);
}

TEST_F(DiscordIpc, ReconnectClosesAndSendsThePresenceAgain) {
    peer.start();
    set_presence(json{{"details", "Shown"}});
    // reconnect true closes connection 1 and opens connection 2, which sends the stored presence
    // again.
    EXPECT_EQ(status(true), true);

    ASSERT_TRUE(peer.wait_for([](const auto& frames) {
        for (const auto& f : frames) {
            if (f.opcode == kClose && f.connection == 1) return true;
        }
        return false;
    }));
    auto handshakes = peer.frames(kHandshake);
    ASSERT_EQ(handshakes.size(), 2u);
    EXPECT_EQ(handshakes[1].connection, 2);
    auto sets = peer.frames(kFrame);
    EXPECT_EQ(sets.back().connection, 2);
    EXPECT_EQ(sets.back().body["args"]["activity"], activity_for("Shown"));
}

TEST_F(DiscordIpc, WriteFailureDropsTheConnectionAndTheNextCallReconnects) {
    peer.start();
    set_presence(json{{"details", "First"}});
    // Severs the open connection so that the next write fails.
    peer.drop_connections();

    set_presence(json{{"details", "Second"}});  // the write fails: still null
    // Only the first SET_ACTIVITY arrived; the failed one was not resent on the dead socket.
    EXPECT_EQ(peer.frames(kFrame).size(), 1u);
    EXPECT_EQ(status(false), true);
    // status opened a second connection and sent the stored "Second" presence over it.
    EXPECT_EQ(peer.accepted(), 2);
    EXPECT_EQ(last_args()["activity"], activity_for("Second"));
}

TEST_F(DiscordIpc, RefusedDroppedOrSilentPeersGiveFalseAndAreRetried) {
    // 300 ms is below the 800 ms delay of the "too slow" case, so that case times out.
    states.discord.config.ipc.connect_timeout = std::chrono::milliseconds(300);
    states.discord.config.ipc.reply_timeout = std::chrono::milliseconds(300);
    set_presence(json{{"details", "Game"}});  // stored, not connected
    peer.start();
    struct Case {
        const char* name;
        Peer::Answer handshake;
        Peer::Answer commands;
        std::chrono::milliseconds delay;
    };
    // Each case makes either the handshake or the first SET_ACTIVITY fail in a different way.
    const Case cases[] = {
        {"handshake refused", Peer::Answer::refuse, Peer::Answer::normal, {}},
        {"handshake dropped", Peer::Answer::drop, Peer::Answer::normal, {}},
        {"handshake unanswered", Peer::Answer::silent, Peer::Answer::normal, {}},
        {"handshake too slow", Peer::Answer::normal, Peer::Answer::normal, std::chrono::milliseconds(800)},
        {"activity refused", Peer::Answer::normal, Peer::Answer::refuse, {}},
        {"activity dropped", Peer::Answer::normal, Peer::Answer::drop, {}},
        {"activity unanswered", Peer::Answer::normal, Peer::Answer::silent, {}},
    };
    for (const auto& c : cases) {
        peer.set_handshake(c.handshake);
        peer.set_commands(c.commands);
        peer.set_delay(c.delay);
        const int before = peer.accepted();
        EXPECT_EQ(status(false), false) << c.name;
        // Nothing is held after a failure: the next call tries a new connection.
        EXPECT_EQ(status(false), false) << c.name;
        // Two failed calls mean two new connections accepted in each case.
        EXPECT_EQ(peer.accepted(), before + 2) << c.name;
    }
    peer.set_handshake(Peer::Answer::normal);
    peer.set_commands(Peer::Answer::normal);
    peer.set_delay({});
    // Once the peer answers normally again, the presence stored at the start is sent.
    EXPECT_EQ(status(false), true);
    EXPECT_EQ(last_args()["activity"], activity_for("Game"));
}

TEST_F(DiscordIpc, SlowButTimelyAnswersAndPingsAreFine) {
    // A 2000 ms reply timeout is well above the peer's 200 ms delay.
    states.discord.config.ipc.reply_timeout = std::chrono::milliseconds(2000);
    peer.start();
    peer.set_delay(std::chrono::milliseconds(200));
    // The peer sends a ping before each answer, and the client must answer it with a pong.
    peer.set_ping_first(true);
    set_presence(json{{"details", "Game"}});
    EXPECT_EQ(status(false), true);
    EXPECT_EQ(peer.accepted(), 1);
    // Each command's ping was answered (the peer reads the pong after its answer went out).
    ASSERT_TRUE(peer.wait_for([](const auto& frames) {
        return std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.opcode == kPong; }) == 2;
    }));
    auto pongs = peer.frames(kPong);
    // The first pong echoes the body of the peer's first ping.
    EXPECT_EQ(pongs[0].body, (json{{"ping", 1}}));
}

TEST_F(DiscordIpc, PoisonedStateAnswersNullButAvailabilityStaysTrue) {
    peer.start();
    // Throwing while the session lock is held poisons the guard for all later calls.
    try {
        auto held = states.discord.session.lock();
        throw std::runtime_error("fault inside the locked region");
    } catch (const std::runtime_error&) {
    }
    for (auto [name, payload] : {std::pair{"discord_set_presence", json{{"presence", {{"details", "x"}}}}},
                                 std::pair{"discord_clear", json::object()},
                                 std::pair{"discord_status", json{{"reconnect", true}}}}) {
        auto reply = call(name, payload);
        EXPECT_FALSE(reply.ok) << name;
        // A poisoned session gives ok false with a null body for each of the three commands.
        EXPECT_EQ(reply.body, "null") << name;
    }
    auto available = call("discord_available");
    EXPECT_TRUE(available.ok);
    // discord_available still answers true and opens no connection.
    EXPECT_EQ(available.body, "true");
    EXPECT_EQ(peer.accepted(), 0);
}

TEST_F(DiscordIpc, BadArgumentsLeaveTheStateAlone) {
    peer.start();
    auto short_array = call("discord_set_presence",
                            json{{"presence", json::array({"T", nullptr, nullptr, nullptr, nullptr, nullptr})}});
    EXPECT_FALSE(short_array.ok);
    // A six-element array is refused with the serde-style length message, and the stored presence
    // is left unset.
    EXPECT_EQ(json::parse(short_array.body),
              "invalid args `presence` for command `discord_set_presence`: invalid length 6, expected struct "
              "Presence with 7 elements");
    auto no_flag = call("discord_status");
    EXPECT_EQ(json::parse(no_flag.body),
              "invalid args `reconnect` for command `discord_status`: command discord_status missing required key "
              "reconnect");
    EXPECT_EQ(peer.accepted(), 0);
    // The refused calls stored no presence.
    EXPECT_FALSE(states.discord.session.lock().value()->presence.has_value());
}

TEST_F(DiscordIpc, FindsDiscordInTheFlatpakFolderAndSkipsStaleSockets) {
    // A socket file nobody listens on any more comes first and is passed over.
    {
        // The socket is bound but never listened on and then closed, leaving a stale socket file
        // at discord-ipc-0.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (runtime.path() / "discord-ipc-0").string();
        // Copies the path with its terminating zero into sun_path.
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
    }
    {
        // discord-ipc-1 is a regular file, not a socket, and must also be passed over.
        std::ofstream(runtime.path() / "discord-ipc-1") << "not a socket";
    }
    // The peer sits under app/com.discordapp.Discord with index 3, past the two unusable
    // candidates.
    Peer flatpak{runtime.path() / "app" / "com.discordapp.Discord" / "discord-ipc-3"};
    flatpak.start();
    EXPECT_EQ(status(false), true);
    // Status succeeded through exactly one connection, made to the Flatpak peer.
    EXPECT_EQ(flatpak.accepted(), 1);
}
