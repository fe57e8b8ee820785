/*
 * Stands in for the application handle without any window, tray or desktop. Each call is stored
 * under one mutex, and the snapshot methods return copies of what was stored. Events and opener
 * requests are also passed to the optional on_record callback, outside the lock. Knobs set by the
 * test shape later answers: whether the main window exists, the error text for opener and tray
 * calls, and whether a tray host is present. Directory allowances go to a real FileScope once
 * use_file_scope has supplied one.
 */
#include "tests/support/recording_app_handle.hpp"

namespace tevrasol::testing {

RecordingAppHandle::RecordingAppHandle(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

// Always called without mutex_ held, so the callback may call the snapshot methods, which lock it.
void RecordingAppHandle::record(const nlohmann::json& line) {
    if (on_record) on_record(line);
}

// Stored first under the lock, then reported as {"event": name, "payload": payload}.
shell::Result<void> RecordingAppHandle::emit(std::string_view event, const nlohmann::json& payload) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
    }
    record({{"event", event}, {"payload", payload}});
    return {};
}

void RecordingAppHandle::allow_directory(const std::filesystem::path& dir) {
    // While a scope is set nothing is recorded here, so allowed_dirs() stays empty.
    if (scope_ != nullptr) return scope_->allow_directory(dir);
    std::lock_guard lock(mutex_);
    allowed_.push_back(dir);
}

void RecordingAppHandle::allow_subfolders(const std::filesystem::path& parent, const std::vector<std::string>& names) {
    if (scope_ != nullptr) return scope_->allow_subfolders(parent, names);
    std::lock_guard lock(mutex_);
    // Each name is joined onto parent: "/d" with {"a", "b"} records "/d/a" and "/d/b".
    for (const auto& name : names) allowed_.push_back(parent / name);
}

// Passing nullptr goes back to recording allowances locally.
void RecordingAppHandle::use_file_scope(shell::FileScope* scope) { scope_ = scope; }

namespace {
nlohmann::json opener_line(std::string_view op, std::string target) {
    return {{"opener", op}, {"target", std::move(target)}};
}
}  // namespace

// Records an opener request; answers the error set for the opener, if any.
shell::Result<void> RecordingAppHandle::opener_request(const nlohmann::json& line) {
    // The request is recorded even when it then fails. The error text is read in the same locked
    // section, and an empty text means success.
    std::string error;
    {
        std::lock_guard lock(mutex_);
        opener_.push_back(line);
        error = opener_error_;
    }
    record(line);
    if (!error.empty()) return shell::unexpected(error);
    return {};
}

shell::Result<void> RecordingAppHandle::open_url(std::string_view url) {
    return opener_request(opener_line("open_url", std::string(url)));
}

shell::Result<void> RecordingAppHandle::open_path(const std::filesystem::path& path) {
    return opener_request(opener_line("open_path", path.string()));
}

shell::Result<void> RecordingAppHandle::reveal_path(const std::filesystem::path& path) {
    return opener_request(opener_line("reveal_path", path.string()));
}

std::filesystem::path RecordingAppHandle::app_data_dir() { return data_dir_; }
std::filesystem::path RecordingAppHandle::app_log_dir() { return data_dir_ / "logs"; }

// Only the label "main" can exist, and only while set_has_main_window has not turned it off.
bool RecordingAppHandle::has_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    return label == "main" && has_main_window_;
}

shell::Result<void> RecordingAppHandle::window_request(std::string_view label, shell::WindowRequest request) {
    std::lock_guard lock(mutex_);
    windows_.emplace_back(std::string(label), request);
    return {};
}

namespace {
// One object serves as both the web view and its settings, and it writes the accelerator-key
// choice into the caller's optional.
class RecordingWebView final : public shell::WebView, public shell::WebViewSettings {
public:
    explicit RecordingWebView(std::optional<bool>& keys) : keys_(keys) {}
    shell::WebViewSettings* settings() override { return this; }
    shell::Result<void> set_browser_accelerator_keys_enabled(bool enabled) override {
        keys_ = enabled;
        return {};
    }

private:
    std::optional<bool>& keys_;
};
}  // namespace

// fn runs on a temporary view without the lock held. Only a setting that fn actually made is
// stored, so an earlier value survives a call that changes nothing.
shell::Result<void> RecordingAppHandle::with_webview(std::string_view label,
                                                     std::function<void(shell::WebView&)> fn) {
    if (!has_window(label)) return shell::unexpected("no window " + std::string(label));
    std::optional<bool> keys;
    RecordingWebView view(keys);
    fn(view);
    std::lock_guard lock(mutex_);
    if (keys) accelerator_keys_ = keys;
    return {};
}

std::optional<bool> RecordingAppHandle::browser_accelerator_keys() {
    std::lock_guard lock(mutex_);
    return accelerator_keys_;
}

// A set tray error fails the call before anything is stored. Otherwise the config replaces any
// earlier tray.
shell::Result<void> RecordingAppHandle::create_tray(shell::TrayConfig config) {
    std::lock_guard lock(mutex_);
    if (!tray_error_.empty()) return shell::unexpected(tray_error_);
    tray_ = std::move(config);
    return {};
}

bool RecordingAppHandle::has_tray(std::string_view id) {
    std::lock_guard lock(mutex_);
    return tray_ && tray_->id == id;
}

// The set error is checked first, then a missing tray or an id mismatch. On success only the menu
// changes, and the callbacks are kept.
shell::Result<void> RecordingAppHandle::set_tray_menu(std::string_view id, const shell::Menu& menu) {
    std::lock_guard lock(mutex_);
    if (!tray_error_.empty()) return shell::unexpected(tray_error_);
    if (!tray_ || tray_->id != id) return shell::unexpected(std::string("no tray icon ") + std::string(id));
    tray_->menu = menu;
    return {};
}

// The id is ignored; only the tray-host knob decides.
bool RecordingAppHandle::tray_shown(std::string_view) {
    std::lock_guard lock(mutex_);
    return tray_host_;
}

// Only records the code, and a later call overwrites it.
void RecordingAppHandle::exit(int code) {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
}

std::vector<RecordedEvent> RecordingAppHandle::events() {
    std::lock_guard lock(mutex_);
    return events_;
}
std::vector<std::filesystem::path> RecordingAppHandle::allowed_dirs() {
    std::lock_guard lock(mutex_);
    return allowed_;
}
std::vector<nlohmann::json> RecordingAppHandle::opener_requests() {
    std::lock_guard lock(mutex_);
    return opener_;
}
std::vector<std::pair<std::string, shell::WindowRequest>> RecordingAppHandle::window_requests() {
    std::lock_guard lock(mutex_);
    return windows_;
}
// Empty until create_tray has succeeded.
std::optional<shell::Menu> RecordingAppHandle::tray_menu() {
    std::lock_guard lock(mutex_);
    if (!tray_) return std::nullopt;
    return tray_->menu;
}
std::optional<int> RecordingAppHandle::exit_code() {
    std::lock_guard lock(mutex_);
    return exit_code_;
}
void RecordingAppHandle::set_has_main_window(bool yes) {
    std::lock_guard lock(mutex_);
    has_main_window_ = yes;
}
void RecordingAppHandle::fail_opener(std::string error) {
    std::lock_guard lock(mutex_);
    opener_error_ = std::move(error);
}
void RecordingAppHandle::fail_tray(std::string error) {
    std::lock_guard lock(mutex_);
    tray_error_ = std::move(error);
}
void RecordingAppHandle::set_tray_host(bool present) {
    std::lock_guard lock(mutex_);
    tray_host_ = present;
}
// The lock covers only finding the config; reads and calls through the returned pointer are
// unlocked.
shell::TrayConfig* RecordingAppHandle::tray() {
    std::lock_guard lock(mutex_);
    return tray_ ? &*tray_ : nullptr;
}

}  // namespace tevrasol::testing
