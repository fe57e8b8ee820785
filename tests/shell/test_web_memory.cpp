// The web engine's memory choices: the compositing policy and the memory-pressure settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/gtk/web_memory.hpp"
#include "shell/gtk/web_watch.hpp"

namespace {

using shell::gtk::acceleration_policy_for;

TEST(WebMemory, CompositingOnTheGpuOnlyWhereThereIsOne) {
    struct Case {
        const char* forced;
        bool software_gl;
        bool render_node;
        WebKitHardwareAccelerationPolicy expected;
    };
    const Case cases[] = {
        {"", false, true, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS},  // a GPU
        {"", false, false, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},  // no render node
        {"", true, true, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},    // GL forced onto the CPU
        {"always", true, false, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS},
        {"never", false, true, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
        {"sometimes", false, true, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS},  // unknown: detected
    };
    for (const auto& c : cases) {
        EXPECT_EQ(acceleration_policy_for(c.forced, c.software_gl, c.render_node), c.expected)
            << c.forced << " software " << c.software_gl << " render node " << c.render_node;
    }
}

TEST(WebMemory, PressureSettingsReleaseLongBeforeTheCeiling) {
    for (auto* settings : {shell::gtk::web_process_memory_settings(), shell::gtk::network_process_memory_settings()}) {
        const double limit = webkit_memory_pressure_settings_get_memory_limit(settings);
        const double conservative = webkit_memory_pressure_settings_get_conservative_threshold(settings);
        const double strict = webkit_memory_pressure_settings_get_strict_threshold(settings);
        // Caches go at a few times the idle page, everything collectable after a game.
        EXPECT_LT(limit * conservative, 100);
        EXPECT_LT(conservative, strict);
        EXPECT_LT(limit * strict, 200);
        EXPECT_GT(webkit_memory_pressure_settings_get_poll_interval(settings), 0);
        webkit_memory_pressure_settings_free(settings);
    }
    // The web process is killed at the ceiling; the network process never.
    auto* web = shell::gtk::web_process_memory_settings();
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_memory_limit(web) *
                         webkit_memory_pressure_settings_get_kill_threshold(web),
                     shell::gtk::kWebProcessCeilingMB);
    webkit_memory_pressure_settings_free(web);
    auto* network = shell::gtk::network_process_memory_settings();
    EXPECT_EQ(webkit_memory_pressure_settings_get_kill_threshold(network), 0);
    webkit_memory_pressure_settings_free(network);
}

TEST(WebWatch, EndReasons) {
    using shell::gtk::end_reason;
    EXPECT_EQ(end_reason(WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT, false, false), "memory");
    EXPECT_EQ(end_reason(WEBKIT_WEB_PROCESS_TERMINATED_BY_API, false, true),
              "memory");  // the watch's own check
    EXPECT_EQ(end_reason(WEBKIT_WEB_PROCESS_TERMINATED_BY_API, true, false), "unresponsive");
    EXPECT_EQ(end_reason(WEBKIT_WEB_PROCESS_CRASHED, false, false), "crash");
    // A stuck page that runs out of memory before the user answers ran out of memory.
    EXPECT_EQ(end_reason(WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT, true, false), "memory");
}

TEST(WebWatch, AnonymousMemoryFromStatus) {
    using shell::gtk::anon_kib_of_status;
    const std::string status =
        "Name:\tWebKitWebProces\nVmRSS:\t  900000 kB\nRssAnon:\t  812345 kB\nRssFile:\t 1 kB\n";
    EXPECT_EQ(anon_kib_of_status(status), 812345);
    EXPECT_EQ(anon_kib_of_status("RssAnon:\t0 kB"), 0);
    EXPECT_EQ(anon_kib_of_status("VmRSS:\t 900000 kB\n"), std::nullopt);
    EXPECT_EQ(anon_kib_of_status("RssAnon:\t kB\n"), std::nullopt);
    EXPECT_EQ(anon_kib_of_status("RssAnon:\t12 MB\n"), std::nullopt);
}

TEST(WebWatch, FindsTheWebProcessAmongTheChildren) {
    namespace fs = std::filesystem;
    const fs::path proc = fs::temp_directory_path() / ("web-watch-proc-" + std::to_string(::getpid()));
    fs::remove_all(proc);
    auto add = [&](const char* pid, const std::string& stat) {
        fs::create_directories(proc / pid);
        std::ofstream(proc / pid / "stat") << stat;
    };
    add("200", "200 (WebKitWebProces) S 99 200 1 0");      // another program's
    add("201", "201 (WebKitNetworkPr) S 100 201 1 0");     // ours, another kind
    add("202", "202 (a) WebKitWebProces) S 100 202 1 0");  // a name with ") " in it
    add("self", "300 (WebKitWebProces) S 100 300 1 0");    // not a process folder
    EXPECT_EQ(shell::gtk::child_process_named(proc, 100, "WebKitWebProces"), std::nullopt);
    add("203", "203 (WebKitWebProces) S 100 203 1 0");
    EXPECT_EQ(shell::gtk::child_process_named(proc, 100, "WebKitWebProces"), 203);
    EXPECT_EQ(shell::gtk::child_process_named(proc / "missing", 100, "WebKitWebProces"), std::nullopt);
    fs::remove_all(proc);
}

}  // namespace
