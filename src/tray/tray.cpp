/*
 * Builds the tray menu from TrayState and routes the tray's events. The setters store new labels
 * or recent games under their guards and then call refresh_tray_menu. That rebuilds the menu
 * through build_tray_menu and puts it on the icon only if create_tray has already made it. Menu
 * item ids carry the action: "show", "quit", or "recent:" followed by a game id, which
 * on_tray_menu_event takes apart again.
 */
#include "src/tray/tray.hpp"

#include <array>

#include "src/lib/main_window.hpp"

namespace tevrasol::tray {

namespace jr = shell::json_read;
using nlohmann::json;

namespace {

// Prefix of every recent-game item id; on_tray_menu_event strips it to recover the game id it
// emits with "tray-play".
constexpr std::string_view kRecentPrefix = "recent:";

const std::array<jr::Field<RecentGame>, 2> kRecentGameFields{{
    {"id", true, [](RecentGame& g, const json& v) { return jr::assign(g.id, jr::string(v)); }},
    {"title", true, [](RecentGame& g, const json& v) { return jr::assign(g.title, jr::string(v)); }},
}};

}  // namespace

jr::R<RecentGame> read_recent_game(const json& value) {
    return jr::record(value, "RecentGame", kRecentGameFields);
}

jr::R<std::vector<RecentGame>> read_recent_games(const json& value) {
    // A non-array is refused before any element is read.
    if (!value.is_array()) return shell::unexpected(jr::invalid_type(value, "a sequence"));
    std::vector<RecentGame> games;
    games.reserve(value.size());
    for (const auto& element : value) {
        auto game = read_recent_game(element);
        // The first refused element ends the read, and the games read before it are dropped.
        if (!game) return shell::unexpected(std::move(game.error()));
        games.push_back(std::move(*game));
    }
    return games;
}

shell::Result<shell::Menu> build_tray_menu(TrayState& state) {
    TrayLabels labels;
    // The copy is taken inside the if, so each guard is released before the menu is built; a
    // failed lock leaves the TrayLabels defaults, or an empty recent list and no recent section.
    if (auto guard = state.labels.lock()) labels = **guard;
    std::vector<RecentGame> recent;
    if (auto guard = state.recent_games.lock()) recent = **guard;

    shell::Menu menu;
    if (!recent.empty()) {
        // The header uses the same item kind as the games, but its last flag is false where theirs
        // is true.
        menu.push_back({shell::MenuItem::Kind::Item, "recent-header", labels.recent, false});
        // set_tray_recent already trims the list, and the min caps it again here: with 7 stored
        // games only the first 5 become items.
        const std::size_t n = std::min(recent.size(), kMaxRecentGames);
        for (std::size_t i = 0; i < n; ++i) {
            menu.push_back({shell::MenuItem::Kind::Item, std::string(kRecentPrefix) + recent[i].id, recent[i].title, true});
        }
        // The separator appears only when a recent section was added above it.
        menu.push_back(shell::MenuItem::separator());
    }
    menu.push_back({shell::MenuItem::Kind::Item, "show", labels.show, true});
    menu.push_back({shell::MenuItem::Kind::Item, "quit", labels.quit, true});
    return menu;
}

shell::Result<void> create_tray(shell::AppHandle& app, TrayState& state) {
    auto menu = build_tray_menu(state);
    if (!menu) return shell::unexpected(std::move(menu.error()));
    shell::TrayConfig config;
    config.id = std::string(kTrayId);
    config.tooltip = std::string(kTrayTooltip);
    config.menu = std::move(*menu);
    // Each handler captures app by reference, so app must outlive the tray icon.
    config.on_menu = [&app](std::string_view id) { on_tray_menu_event(app, id); };
    config.on_icon = [&app](const shell::TrayIconEvent& event) { on_tray_icon_event(app, event); };
    config.on_menu_opened = [&app] { on_tray_menu_opened(app); };
    return app.create_tray(std::move(config));
}

void refresh_tray_menu(shell::AppHandle& app, TrayState& state) {
    // Either a missing icon or a failed build leaves the current menu in place; the result of
    // set_tray_menu is ignored.
    const bool found = app.has_tray(kTrayId);
    auto menu = build_tray_menu(state);
    if (found && menu) (void)app.set_tray_menu(kTrayId, *menu);
}

void on_tray_menu_event(shell::AppHandle& app, std::string_view id) {
    if (id == "show") {
        lib::show_main_window(app);
    } else if (id == "quit") {
        app.exit(0);
    } else if (id.starts_with(kRecentPrefix)) {
        lib::show_main_window(app);
        (void)app.emit("tray-play", json(std::string(id.substr(kRecentPrefix.size()))));
    }
}

void on_tray_menu_opened(shell::AppHandle& app) {
    (void)app.emit("tray-menu-opened", nullptr);
}

void on_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event) {
    // Only a left-button click reported on release shows the window; every other icon event is
    // ignored.
    if (event.kind == shell::TrayIconEvent::Kind::Click && event.button == shell::TrayIconEvent::Button::Left &&
        event.state == shell::TrayIconEvent::State::Up) {
        lib::show_main_window(app);
    }
}

void set_close_to_tray(TrayState& state, bool enabled) { state.close_to_tray.store(enabled); }

void set_tray_labels(shell::AppHandle& app, TrayState& state, TrayLabels labels) {
    if (auto guard = state.labels.lock()) **guard = std::move(labels);
    refresh_tray_menu(app, state);
}

void set_tray_recent(shell::AppHandle& app, TrayState& state, std::vector<RecentGame> games) {
    // Trims before storing, so with 8 games only the first 5 are kept and the menu never sees
    // more.
    if (games.size() > kMaxRecentGames) games.resize(kMaxRecentGames);
    if (auto guard = state.recent_games.lock()) **guard = std::move(games);
    refresh_tray_menu(app, state);
}

}  // namespace tevrasol::tray
