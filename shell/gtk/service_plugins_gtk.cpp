// The GTK backend's service plugins: the opener and the file dialogs; and the Linux side of
// start at login and of the URL-scheme registration.
#include <gtk/gtk.h>

#include "shell/core/bridge/opener_script.hpp"
#include "shell/core/platform/paths.hpp"
#include "shell/core/services/service_plugins.hpp"
#include "shell/gtk/app_window.hpp"
#include "shell/gtk/desktop_entries.hpp"
#include "shell/gtk/file_dialogs.hpp"
#include "shell/gtk/opener.hpp"

namespace shell {
namespace {

// Exposes the opener service to the bridge and adds the script that the page uses to open links;
// the Opener uses its default reveal timeout.
class OpenerPlugin final : public Plugin {
public:
    std::string_view name() const override { return "opener"; }
    Result<void> init(PluginContext& ctx) override {
        // The service gets a reference to `opener_`, so this plugin must stay alive as long as the
        // registry can call it.
        gtk::register_opener_service(ctx.services, opener_);
        return {};
    }
    std::string page_script() const override { return opener_link_script(); }

private:
    gtk::Opener opener_;
};

class DialogPlugin final : public Plugin {
public:
    // The lambda reads `parent_` each time a dialog opens, so the dialogs follow later changes of
    // the main window. `parent_` is declared before `dialogs_` and is therefore initialised first.
    DialogPlugin() : dialogs_([this] { return parent_; }) {}
    std::string_view name() const override { return "dialog"; }
    Result<void> init(PluginContext& ctx) override {
        gtk::register_dialog_service(ctx.services, dialogs_);
        return {};
    }
    // The dialogs belong to the main window (the first window of the configuration).
    void window_created(Window& window) override {
        // Only the first AppWindow becomes the parent; windows created while it is open are
        // ignored.
        if (parent_ != nullptr) return;
        if (auto* w = dynamic_cast<gtk::AppWindow*>(&window)) parent_ = w->gtk_window();
    }
    void window_closing(Window& window) override {
        // Only the parent's closing clears it; the next AppWindow created after that becomes the
        // parent.
        if (auto* w = dynamic_cast<gtk::AppWindow*>(&window); w != nullptr && w->gtk_window() == parent_) {
            parent_ = nullptr;
        }
    }

private:
    GtkWindow* parent_ = nullptr;
    gtk::FileDialogs dialogs_;
};

}  // namespace

std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<OpenerPlugin>(); }

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

std::unique_ptr<Autostart> make_autostart(const DesktopApp& app, std::vector<std::string> args) {
    return std::make_unique<gtk::DesktopAutostart>(paths::config_home(), app, std::move(args));
}

Result<void> register_url_schemes(const DesktopApp& app, const std::vector<std::string>& schemes) {
    std::vector<std::filesystem::path> data_dirs;
    // GLib owns the array of system data folders and ends it with a null pointer; each entry is
    // copied into a path.
    for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) data_dirs.emplace_back(*dir);
    return gtk::register_url_schemes(app, schemes, paths::data_home(), paths::config_home(), data_dirs);
}

}  // namespace shell
