#pragma once
// An AppHandle that runs without a window: it records every event, scope allowance, opener
// request, window request and tray change, so tests and tools/invoke can look at them.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "shell/core/bridge/app_handle.hpp"
#include "shell/core/bridge/file_scope.hpp"

namespace tevrasol::testing {

struct RecordedEvent {
    std::string name;
    nlohmann::json payload;
};

class RecordingAppHandle final : public shell::AppHandle {
public:
    // `data_dir` is the application data folder; the log folder is "<data_dir>/logs".
    explicit RecordingAppHandle(std::filesystem::path data_dir = std::filesystem::temp_directory_path());

    shell::Result<void> emit(std::string_view event, const nlohmann::json& payload) override;
    void allow_directory(const std::filesystem::path& dir) override;
    void allow_subfolders(const std::filesystem::path& parent, const std::vector<std::string>& names) override;
    shell::Result<void> open_url(std::string_view url) override;
    shell::Result<void> open_path(const std::filesystem::path& path) override;
    shell::Result<void> reveal_path(const std::filesystem::path& path) override;
    std::filesystem::path app_data_dir() override;
    std::filesystem::path app_log_dir() override;
    bool has_window(std::string_view label) override;
    shell::Result<void> window_request(std::string_view label, shell::WindowRequest request) override;
    shell::Result<void> with_webview(std::string_view label, std::function<void(shell::WebView&)> fn) override;
    shell::Result<void> create_tray(shell::TrayConfig config) override;
    bool has_tray(std::string_view id) override;
    shell::Result<void> set_tray_menu(std::string_view id, const shell::Menu& menu) override;
    bool tray_shown(std::string_view id) override;
    void exit(int code) override;

    // Snapshots of what was recorded.
    std::vector<RecordedEvent> events();
    std::vector<std::filesystem::path> allowed_dirs();
    // Opener requests as {"opener": "open_url"|"open_path"|"reveal_path", "target": ...}.
    std::vector<nlohmann::json> opener_requests();
    std::vector<std::pair<std::string, shell::WindowRequest>> window_requests();
    std::optional<shell::Menu> tray_menu();
    std::optional<int> exit_code();
    // The browser accelerator-key setting of the main window's web view (nothing until set).
    std::optional<bool> browser_accelerator_keys();

    // Knobs for tests.
    void set_has_main_window(bool yes);
    void fail_opener(std::string error);  // every opener request fails with this text
    void fail_tray(std::string error);    // create_tray and set_tray_menu fail
    void set_tray_host(bool present);     // whether a tray host shows the icon (yes at first)
    // Allowances go to this scope instead of being recorded (benchmarks: the real cost).
    void use_file_scope(shell::FileScope* scope);
    // The tray callbacks given to create_tray, to simulate clicks.
    shell::TrayConfig* tray();

    // Called for every event as it is emitted (tools/invoke prints them).
    std::function<void(const nlohmann::json& line)> on_record;

private:
    void record(const nlohmann::json& line);
    shell::Result<void> opener_request(const nlohmann::json& line);

    std::mutex mutex_;
    std::filesystem::path data_dir_;
    std::vector<RecordedEvent> events_;
    std::vector<std::filesystem::path> allowed_;
    shell::FileScope* scope_ = nullptr;
    std::vector<nlohmann::json> opener_;
    std::vector<std::pair<std::string, shell::WindowRequest>> windows_;
    std::optional<shell::TrayConfig> tray_;
    std::optional<int> exit_code_;
    std::optional<bool> accelerator_keys_;
    bool has_main_window_ = true;
    bool tray_host_ = true;
    std::string opener_error_;
    std::string tray_error_;
};

}  // namespace tevrasol::testing
