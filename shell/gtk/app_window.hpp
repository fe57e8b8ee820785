#pragma once
// A top-level window holding one web view: created hidden from its configuration, resizable
// from its edges when it has no system frame, and reporting file drops as shell events.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/core/bridge/app_config.hpp"
#include "shell/core/bridge/window.hpp"

namespace shell::gtk {

class Application;
class WebView;

class AppWindow final : public shell::Window {
public:
    AppWindow(Application& app, const WindowConfig& config);
    ~AppWindow() override;
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    const std::string& label() const override;
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> minimize() override;
    Result<void> focus() override;
    Result<void> toggle_maximize() override;
    Result<void> set_fullscreen(bool on) override;
    Result<void> start_dragging() override;
    Result<void> request_close() override;
    bool is_visible() const override;
    bool is_minimized() const override;
    bool is_maximized() const override;
    bool is_fullscreen() const override;
    bool is_focused() const override;
    WindowGeometry geometry() const override;
    void apply_geometry(const WindowGeometry& g) override;
    std::optional<WorkArea> work_area_at(int x, int y) const override;

    GtkWindow* gtk_window() const;
    WebView& web_view() const;
    // Loads the configured page.
    void load_page();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Which edge or corner a point lies on, for resizing a window without a frame; false when it
// lies inside. `border` is the width of the grip area.
bool edge_at(int x, int y, int width, int height, int border, GdkWindowEdge& edge);

}  // namespace shell::gtk
