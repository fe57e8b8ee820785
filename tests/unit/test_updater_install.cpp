/*
 * Tests replace_executable in a temporary folder. On success the file holds the new bytes, is
 * executable by its owner and is the folder's only entry. A write that fails keeps the old bytes
 * and leaves nothing behind. Temporary files left by a killed install are removed both by the
 * updater plugin's init and by the next replace.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "shell/core/bridge/plugin.hpp"
#include "shell/core/bridge/service_registry.hpp"
#include "shell/core/services/updater.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/files.hpp"
#include "tests/support/killed_writer.hpp"
#include "tests/support/recording_app_handle.hpp"
#include "tests/support/temp_dir.hpp"

namespace up = shell::updater;

using tevrasol::testing::read_file;

TEST(UpdaterInstall, ReplacesTheExecutableAndKeepsTheOldOneOnFailure) {
    tevrasol::testing::TempDir dir;
    auto exe = dir.path() / "tevrasol";
    std::ofstream(exe) << "old";
    ASSERT_TRUE(up::replace_executable(exe, "new build").has_value());
    EXPECT_EQ(read_file(exe), "new build");
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // A count of one means no temporary file was left beside the executable.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // A write that fails (as on a full disk): an error, the old file untouched and no leftovers.
    {
        // The limit is scoped to this block, so the checks after it run without it.
        tevrasol::testing::FileSizeLimit limit(4);
        EXPECT_FALSE(up::replace_executable(exe, "a newer build").has_value());
    }
    EXPECT_EQ(read_file(exe), "new build");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(UpdaterInstall, AKilledInstallLeavesNothingAfterTheNextStartOrInstall) {
    tevrasol::testing::TempDir dir;
    const auto exe = dir.path() / "tevrasol";
    tevrasol::testing::write_file(exe, "old build");
    const auto count = [&] { return std::distance(std::filesystem::directory_iterator(dir.path()), {}); };

    // The next start.
    const auto left = tevrasol::testing::leave_killed_temp(exe);
    tevrasol::testing::RecordingAppHandle app{dir.path() / "data"};
    shell::ServiceRegistry services;
    shell::AppConfig config;
    // The posting and timer callbacks do nothing, so only the work that init does directly can
    // remove the leftover.
    shell::PluginContext ctx{app, services, config, [](std::function<void()>) {},
                             [](std::chrono::milliseconds, std::function<void()>) {}, std::nullopt};
    up::Settings settings;
    settings.exe = exe;
    ASSERT_TRUE(up::plugin(settings)->init(ctx).has_value());
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_EQ(count(), 1);

    // The next install.
    const auto again = tevrasol::testing::leave_killed_temp(exe);
    // A new install also removes a leftover before or while writing, and ends with one file.
    ASSERT_TRUE(up::replace_executable(exe, "new build").has_value());
    EXPECT_FALSE(std::filesystem::exists(again));
    EXPECT_EQ(read_file(exe), "new build");
    EXPECT_EQ(count(), 1);
}
