#pragma once
// The AppHandle of the GTK application. Calls from worker threads are marshalled onto the
// main thread through MainThread; the ones that answer something wait for the answer.
#include <map>
#include <memory>
#include <string>

#include "shell/core/bridge/app_handle.hpp"
#include "shell/gtk/tray_icon.hpp"

namespace shell::gtk {

class Application;

class Handle final : public AppHandle {
public:
    explicit Handle(Application& app) : app_(app) {}

    Result<void> emit(std::string_view event, const nlohmann::json& payload) override;
    void allow_directory(const std::filesystem::path& dir) override;
    void allow_subfolders(const std::filesystem::path& parent, const std::vector<std::string>& names) override;
    Result<void> open_url(std::string_view url) override;
    Result<void> open_path(const std::filesystem::path& path) override;
    Result<void> reveal_path(const std::filesystem::path& path) override;
    std::filesystem::path app_data_dir() override;
    std::filesystem::path app_log_dir() override;
    bool has_window(std::string_view label) override;
    Result<void> window_request(std::string_view label, WindowRequest request) override;
    Result<void> with_webview(std::string_view label, std::function<void(shell::WebView&)> fn) override;
    Result<void> create_tray(TrayConfig config) override;
    bool has_tray(std::string_view id) override;
    Result<void> set_tray_menu(std::string_view id, const Menu& menu) override;
    bool tray_shown(std::string_view id) override;
    void exit(int code) override;

private:
    Application& app_;
    // Tray icons by id; touched on the main thread only.
    std::map<std::string, std::unique_ptr<TrayIcon>, std::less<>> trays_;
};

}  // namespace shell::gtk
