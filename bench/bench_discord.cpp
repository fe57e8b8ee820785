// One presence update against a local Discord peer: framing, the SET_ACTIVITY write and the
// wait for Discord's answer, with the connection held.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "src/discord/discord_commands.hpp"
#include "tests/support/discord_ipc_peer.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

// The peer listens on discord-ipc-0 in a temporary directory. XDG_RUNTIME_DIR is pointed at that
// directory before any connection is made.
void BM_SetPresenceConnected(benchmark::State& state) {
    tevrasol::testing::TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    tevrasol::testing::DiscordIpcPeer peer(runtime.path() / "discord-ipc-0");
    peer.start();
    tevrasol::discord::DiscordState discord;
    tevrasol::discord::Presence presence{.details = "Playing a game", .state = "Arcade", .started_at = 1700000000};
    // The lock is a temporary, released at the end of this statement. A lock with no value skips
    // the benchmark as "poisoned".
    if (!discord.session.lock().has_value()) state.SkipWithError("poisoned");
    // Called once before timing, so the loop measures discord_set_presence over a connection
    // already held. No value, or false, skips with "no connection".
    if (!tevrasol::discord::discord_status(discord, false).value_or(false)) state.SkipWithError("no connection");
    for (auto _ : state) {
        auto r = tevrasol::discord::discord_set_presence(discord, presence);
        benchmark::DoNotOptimize(r);
    }
    // The peer is stopped only after the loop, so it stays up for every iteration.
    peer.stop();
}
BENCHMARK(BM_SetPresenceConnected)->Unit(benchmark::kMicrosecond);

// Every optional field is set, and build_activity and dump are timed together. The icon URL is
// fetched once, outside the loop.
void BM_BuildActivity(benchmark::State& state) {
    const tevrasol::discord::Presence presence{.details = "A game with a rather long title",
                                               .state = "Arcade",
                                               .started_at = 1700000000,
                                               .image = "https://example.test/covers/game.png",
                                               .image_text = "A game",
                                               .button_label = "Open on Tevrasol",
                                               .button_url = "https://example.test/games/a-game"};
    const std::string icon = tevrasol::discord::product_icon_url();
    for (auto _ : state) benchmark::DoNotOptimize(tevrasol::discord::build_activity(presence, icon).dump());
}
BENCHMARK(BM_BuildActivity);

}  // namespace

BENCHMARK_MAIN();
