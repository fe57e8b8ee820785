#pragma once
// A tray icon as a StatusNotifierItem through libayatana-appindicator3. The menu is a GTK menu
// that the indicator exports over D-Bus (com.canonical.dbusmenu); choosing an item calls the
// menu callback with the item's id. The indicator has no tooltip: it becomes the item's
// title. A host's "Activate" call (its primary click, where the host sends one rather than
// opening the menu) reaches the icon callback as a left-button click, "SecondaryActivate" as a
// middle-button click. A host opening the menu (dbusmenu "AboutToShow" or the "opened" event of
// the root item) calls the menu-opened callback, once or more per opening. The icon is on screen
// only while a host shows it: the icon watches the session's StatusNotifierWatcher and whether
// it has a host registered. Main thread only.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell/core/bridge/app_config.hpp"
#include "shell/core/bridge/app_handle.hpp"

namespace shell::gtk {

class TrayIcon {
public:
    // Fails when the session bus cannot be reached or the indicator cannot be made.
    static Result<std::unique_ptr<TrayIcon>> create(TrayConfig config, const std::optional<Image>& image);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    const std::string& id() const;
    // Replaces the whole menu.
    Result<void> set_menu(const Menu& menu);
    // Whether a tray host is there to show the icon, as last heard from the session bus.
    bool host_present() const;
    // The D-Bus object path of the exported menu.
    std::string menu_path() const;

private:
    struct Impl;
    explicit TrayIcon(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace shell::gtk
