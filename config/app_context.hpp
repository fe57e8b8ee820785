#pragma once
// The program's built-in configuration: product identity, the main window, service settings,
// the main window's access table, the icon set and the embedded web assets.
#include <optional>
#include <string_view>
#include <vector>

#include "shell/core/app_context.hpp"

namespace tevrasol::config {

inline constexpr std::string_view application_identifier = "com.pandrelt.tevrasol";
inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view deep_link_scheme = "tevrasol";
// Origin of the pages served by the app protocol; only they may call service operations.
inline constexpr std::string_view app_origin = "app://localhost";

shell::Config configuration();
shell::PackageInfo package_info();
shell::AccessTable main_window_access_table();

// The PNG images of the icon set, 16, 24, 32, 48, 64 and 256 pixels.
std::vector<shell::IconImage> icon_set();
// The icon set's image of `size` pixels (32 when `size` is not positive, the nearest larger
// one when there is no exact match) decoded to RGBA; nullopt when decoding fails.
std::optional<shell::Image> load_window_icon(int size);

// Everything above plus the asset source. Failures to load the icon are logged and leave
// the context without a default window icon.
shell::AppContext build_app_context();

}  // namespace tevrasol::config
