// The GTK backend's file-dialog plugin.
#include <gtk/gtk.h>

#include "shell/core/dialog_plugin.hpp"
#include "shell/gtk/app_window.hpp"
#include "shell/gtk/file_dialogs.hpp"

namespace shell {
namespace {

// A plugin that serves the file dialogs and tracks which window they are modal to.
class DialogPlugin final : public Plugin {
public:
    // The callback reads parent_ on each call, so the dialogs always see the current main window,
    // or nullptr once it has closed.
    DialogPlugin() : dialogs_([this] { return parent_; }) {}
    std::string_view name() const override { return "dialog"; }
    Result<void> init(PluginContext& ctx) override {
        gtk::register_dialog_service(ctx.services, dialogs_);
        return {};
    }
    // The dialogs belong to the first window of the configuration (the main window).
    void window_created(Window& window) override {
        // Only the first AppWindow becomes the parent; later windows are ignored while it is set.
        if (parent_ != nullptr) return;
        if (auto* w = dynamic_cast<gtk::AppWindow*>(&window)) parent_ = w->gtk_window();
    }
    void window_closing(Window& window) override {
        // Closing the parent clears it, so later dialogs open without a parent window.
        if (auto* w = dynamic_cast<gtk::AppWindow*>(&window); w != nullptr && w->gtk_window() == parent_) {
            parent_ = nullptr;
        }
    }

private:
    GtkWindow* parent_ = nullptr;
    gtk::FileDialogs dialogs_;
};

}  // namespace

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace shell
