/*
 * Implements the app handle that plugins and commands use, forwarding to the GTK Application and
 * its windows. Anything that touches windows or tray icons runs on the main thread: calls that
 * answer go through MainThread::invoke, which waits, so their lambdas may capture by reference;
 * emit and exit only post. Opening files and URLs, the data folders and the file-scope calls run
 * directly on the caller's thread. The tray icons live in trays_, which only those main-thread
 * lambdas touch.
 */
#include "shell/gtk/app_handle_impl.hpp"

#include "shell/core/platform/paths.hpp"
#include "shell/gtk/app_window.hpp"
#include "shell/gtk/application.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/opener.hpp"
#include "shell/gtk/web_view.hpp"

namespace shell::gtk {

Result<void> Handle::emit(std::string_view event, const nlohmann::json& payload) {
    // On the main thread the emit result is returned as it is. From other threads it is posted,
    // success is returned at once, and any later error is discarded.
    if (MainThread::is_main()) return app_.emit(event, payload);
    // Events never wait: they are queued behind the replies already posted, in order.
    MainThread::post([this, name = std::string(event), payload] { (void)app_.emit(name, payload); });
    return {};
}

void Handle::allow_directory(const std::filesystem::path& dir) { app_.file_scope().allow_directory(dir); }
void Handle::allow_subfolders(const std::filesystem::path& parent, const std::vector<std::string>& names) {
    app_.file_scope().allow_subfolders(parent, names);
}

Result<void> Handle::open_url(std::string_view url) { return Opener().open_url(url); }
Result<void> Handle::open_path(const std::filesystem::path& path) { return Opener().open_path(path); }
Result<void> Handle::reveal_path(const std::filesystem::path& path) { return Opener().reveal_path(path); }

// Both folders are derived from the configured application identifier, so they are the same for
// every call.
std::filesystem::path Handle::app_data_dir() { return paths::app_data_dir(app_.context().config.identifier); }
std::filesystem::path Handle::app_log_dir() { return paths::app_log_dir(app_.context().config.identifier); }

bool Handle::has_window(std::string_view label) {
    return MainThread::invoke([&] { return app_.window(label) != nullptr; });
}

Result<void> Handle::window_request(std::string_view label, WindowRequest request) {
    // The window is looked up inside the main-thread call, so a window closed meanwhile gives a
    // "no window" error instead of a dangling pointer.
    return MainThread::invoke([&]() -> Result<void> {
        AppWindow* w = app_.window(label);
        if (w == nullptr) return unexpected("no window " + std::string(label));
        switch (request) {
            case WindowRequest::Unminimize: return w->unminimize();
            case WindowRequest::Show: return w->show();
            case WindowRequest::Focus: return w->focus();
            case WindowRequest::Hide: return w->hide();
            case WindowRequest::Minimize: return w->minimize();
        }
        // Reached only for a request value outside the listed ones, which is treated as done.
        return {};
    });
}

Result<void> Handle::with_webview(std::string_view label, std::function<void(shell::WebView&)> fn) {
    return MainThread::invoke([&]() -> Result<void> {
        AppWindow* w = app_.window(label);
        if (w == nullptr) return unexpected("no window " + std::string(label));
        fn(w->web_view());
        return {};
    });
}

Result<void> Handle::create_tray(TrayConfig config) {
    return MainThread::invoke([&]() -> Result<void> {
        // Ids are unique: a second create with the same id fails and leaves the first icon as it
        // was.
        if (trays_.contains(config.id)) return unexpected("a tray icon " + config.id + " exists already");
        // The id is copied out because config is moved into TrayIcon::create on the next line.
        const std::string id = config.id;
        auto icon = TrayIcon::create(std::move(config), app_.context().default_icon);
        if (!icon) return unexpected(icon.error());
        trays_.emplace(id, std::move(*icon));
        return {};
    });
}

bool Handle::has_tray(std::string_view id) {
    return MainThread::invoke([&] { return trays_.find(id) != trays_.end(); });
}

Result<void> Handle::set_tray_menu(std::string_view id, const Menu& menu) {
    return MainThread::invoke([&]() -> Result<void> {
        auto it = trays_.find(id);
        if (it == trays_.end()) return unexpected("no tray icon " + std::string(id));
        return it->second->set_menu(menu);
    });
}

bool Handle::tray_shown(std::string_view id) {
    return MainThread::invoke([&] {
        auto it = trays_.find(id);
        // True only when the icon exists and its host is present, so a tray created without a host
        // reports false.
        return it != trays_.end() && it->second->host_present();
    });
}

void Handle::exit(int code) {
    // Posted rather than invoked, so exit returns before the application quits, even when it is
    // called on the main thread.
    MainThread::post([this, code] { app_.quit(code); });
}

}  // namespace shell::gtk
