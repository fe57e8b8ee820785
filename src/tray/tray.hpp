#pragma once
// The tray icon "main" and its menu: the recent games under a header, "show" and "quit".
// The menu is rebuilt from TrayState whenever the web UI sends new labels or a new recent list.
#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

#include "shell/core/bridge/app_handle.hpp"
#include "shell/core/base/json_read.hpp"
#include "shell/core/base/result.hpp"
#include "src/tray/tray_state.hpp"

namespace tevrasol::tray {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "Tevrasol";
inline constexpr std::size_t kMaxRecentGames = 5;

// A RecentGame from {"id", "title"} or ["id", "title"].
shell::json_read::R<RecentGame> read_recent_game(const nlohmann::json& value);
// A JSON array of RecentGame; the first refused element refuses the whole list.
shell::json_read::R<std::vector<RecentGame>> read_recent_games(const nlohmann::json& value);

// The menu of the current state. Poisoned labels give the defaults, a poisoned recent list
// gives no recent games.
shell::Result<shell::Menu> build_tray_menu(TrayState& state);

// Creates the tray icon "main" with its menu and handlers. Called once at start-up.
shell::Result<void> create_tray(shell::AppHandle& app, TrayState& state);

// Puts a freshly built menu on the tray icon "main"; errors are dropped.
void refresh_tray_menu(shell::AppHandle& app, TrayState& state);

void on_tray_menu_event(shell::AppHandle& app, std::string_view id);
void on_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event);
// The host opens the tray menu: the page hears "tray-menu-opened" (a game may be chosen next).
void on_tray_menu_opened(shell::AppHandle& app);

// The bodies of the three tray commands.
void set_close_to_tray(TrayState& state, bool enabled);
void set_tray_labels(shell::AppHandle& app, TrayState& state, TrayLabels labels);
void set_tray_recent(shell::AppHandle& app, TrayState& state, std::vector<RecentGame> games);

}  // namespace tevrasol::tray
