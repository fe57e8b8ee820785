#pragma once
// The script the shell injects into the app page's main frame before any page script: it
// defines window.__TEVRASOL__ (the marker and the bridge, see docs/bridge.md).
#include <string>
#include <string_view>

namespace shell {

// `token` is the per-run secret every bridge request carries.
std::string bridge_script(std::string_view token);

// The script that delivers one event to the page's listeners.
std::string event_script(std::string_view event, const std::string& payload_json);

// The scheme names and the origin of the app page.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAppOrigin = "app://localhost";

}  // namespace shell
