/*
 * Checks the socket paths tried for the IPC connection, built from an injected environment lookup.
 * With XDG_RUNTIME_DIR set, each index 0 to 9 gives three paths in turn (plain, under
 * app/com.discordapp.Discord and under snap.discord), 30 in all, and TMPDIR is not used. An empty
 * XDG_RUNTIME_DIR counts as unset and falls back to one path per index, with TMP taken before
 * TEMP. With nothing set, /tmp is used.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "src/discord/ipc_transport.hpp"

using namespace tevrasol::discord;

TEST(IpcSockets, CandidatePathsFollowTheEnvironment) {
    auto env = [](std::map<std::string, std::string> vars) {
        // The map is copied into the lookup, so the returned c_str pointers stay valid while
        // discord_socket_paths runs; unset names give nullptr as getenv would.
        return [vars](const char* name) -> const char* {
            auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second.c_str();
        };
    };
    auto with_runtime = discord_socket_paths(env({{"XDG_RUNTIME_DIR", "/run/user/7"}, {"TMPDIR", "/var/tmp"}}));
    ASSERT_EQ(with_runtime.size(), 30u);
    EXPECT_EQ(with_runtime[0], "/run/user/7/discord-ipc-0");
    EXPECT_EQ(with_runtime[1], "/run/user/7/app/com.discordapp.Discord/discord-ipc-0");
    EXPECT_EQ(with_runtime[2], "/run/user/7/snap.discord/discord-ipc-0");
    EXPECT_EQ(with_runtime[29], "/run/user/7/snap.discord/discord-ipc-9");

    auto tmp_only = discord_socket_paths(env({{"XDG_RUNTIME_DIR", ""}, {"TMP", "/scratch"}, {"TEMP", "/other"}}));
    ASSERT_EQ(tmp_only.size(), 10u);
    EXPECT_EQ(tmp_only[0], "/scratch/discord-ipc-0");
    EXPECT_EQ(discord_socket_paths(env({}))[9], "/tmp/discord-ipc-9");
}
