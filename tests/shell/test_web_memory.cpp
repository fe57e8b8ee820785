// The web engine's memory choices: the compositing policy and the memory-pressure settings.
#include <gtest/gtest.h>

#include "shell/gtk/web_memory.hpp"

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

}  // namespace
