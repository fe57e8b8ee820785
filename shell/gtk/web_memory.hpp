#pragma once
// How the web engine spends memory: the compositing policy of the web views and the memory
// limits of the web and network processes.
#include <webkit2/webkit2.h>

#include <string_view>

namespace shell::gtk {

// GPU compositing where a GPU is there; where rendering would run on a software GL stack
// (no DRM render node, or LIBGL_ALWAYS_SOFTWARE set), none at all, which keeps that stack out
// of both processes. TEVRASOL_HARDWARE_ACCELERATION=always|never overrides the choice.
WebKitHardwareAccelerationPolicy acceleration_policy();

// The choice above from its inputs.
WebKitHardwareAccelerationPolicy acceleration_policy_for(std::string_view override_value, bool software_gl,
                                                         bool render_node);

// True where there is no GPU to draw with (no DRM render node). The window then has no use for
// GDK's GL support, which would only map the software GL stack into the UI process.
bool without_gpu();

// The most memory the web process may hold (anonymous resident memory, MiB): a movie that
// allocates without end is ended there instead of taking the machine's memory.
constexpr unsigned kWebProcessCeilingMB = 2048;

// Memory-pressure settings of the web process (a new one; the caller frees it).
WebKitMemoryPressureSettings* web_process_memory_settings();

// Memory-pressure settings of the network process (a new one; the caller frees it).
WebKitMemoryPressureSettings* network_process_memory_settings();

}  // namespace shell::gtk
