/*
 * Tray state shared by commands and menu handlers. The recent list and labels sit behind Guarded
 * locks, while close_to_tray is a lock-free atomic that starts false.
 */
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "shell/core/base/guarded.hpp"

namespace tevrasol::tray {

struct TrayLabels {
    std::string show = "Show Tevrasol";
    std::string quit = "Quit";
    std::string recent = "Recently played";
};

struct RecentGame {
    std::string id;
    std::string title;
    bool operator==(const RecentGame&) const = default;
};

struct TrayState {
    shell::Guarded<std::vector<RecentGame>> recent_games;
    shell::Guarded<TrayLabels> labels;
    std::atomic<bool> close_to_tray{false};
};

}  // namespace tevrasol::tray
