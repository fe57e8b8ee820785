#include "shell/gtk/web_memory.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace shell::gtk {
namespace {

bool has_render_node() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
    }
    return false;
}

// The web process checks its memory (anonymous private dirty pages) every poll. Above the
// conservative threshold it drops caches; above the strict one it also collects garbage,
// throws away compiled script code and hands free heap pages back to the system. The page
// idles at about 85 MB with the engine's compiled module and 150-200 MB once the engine has
// run, nearly all of it live; a game playing big takes it past the strict threshold. The web
// process is killed above the ceiling (kWebProcessCeilingMB); the settings are the web
// context's, fixed when it is made, so the ceiling holds at all times, not only while a game
// runs (the page alone stays far below it). Between two polls a flood gets far past it, so
// while a game runs the web view's watch checks it every 250 ms as well (web_watch.cpp).
// Each poll costs the idle page tens of milliseconds of CPU once the engine has run
// (thousands of mappings), whatever the thresholds; a longer poll saved that but left about
// 40 MB more after a game, which the strict release at the first poll after leaving gives
// back.
constexpr guint kMemoryLimitMB = 400;
constexpr double kConservative = 0.15;  // 60 MB
constexpr double kStrict = 0.4;         // 160 MB
constexpr double kPollSeconds = 30;

WebKitMemoryPressureSettings* memory_settings(double kill_threshold) {
    WebKitMemoryPressureSettings* s = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(s, kMemoryLimitMB);
    webkit_memory_pressure_settings_set_conservative_threshold(s, kConservative);
    webkit_memory_pressure_settings_set_strict_threshold(s, kStrict);
    webkit_memory_pressure_settings_set_kill_threshold(s, kill_threshold);
    webkit_memory_pressure_settings_set_poll_interval(s, kPollSeconds);
    return s;
}

}  // namespace

WebKitHardwareAccelerationPolicy acceleration_policy_for(std::string_view override_value, bool software_gl,
                                                         bool render_node) {
    if (override_value == "always") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    if (override_value == "never") return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    return render_node && !software_gl ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

WebKitHardwareAccelerationPolicy acceleration_policy() {
    const char* forced = std::getenv("TEVRASOL_HARDWARE_ACCELERATION");
    const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    const bool software_gl = software != nullptr && *software != '\0' && std::string_view(software) != "0";
    return acceleration_policy_for(forced != nullptr ? forced : "", software_gl, has_render_node());
}

bool without_gpu() { return !has_render_node(); }

WebKitMemoryPressureSettings* web_process_memory_settings() {
    return memory_settings(static_cast<double>(kWebProcessCeilingMB) / kMemoryLimitMB);
}

// The network process holds no untrusted code's memory: never killed.
WebKitMemoryPressureSettings* network_process_memory_settings() { return memory_settings(0); }

}  // namespace shell::gtk
