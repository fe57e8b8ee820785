#include "shell/gtk/application.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sodium.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <set>

#include "shell/core/bridge/bridge_script.hpp"
#include "shell/core/base/logging.hpp"
#include "shell/core/platform/paths.hpp"
#include "shell/gtk/app_handle_impl.hpp"
#include "shell/gtk/app_window.hpp"
#include "shell/gtk/core_ops.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/schemes.hpp"
#include "shell/gtk/web_extension/protocol.hpp"
#include "shell/gtk/web_memory.hpp"
#include "shell/gtk/web_view.hpp"

namespace shell::gtk {
namespace {

auto log() { return logging::logger("shell::gtk::app"); }

std::string random_token() {
    unsigned char bytes[24];
    randombytes_buf(bytes, sizeof bytes);
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(hex[b >> 4]);
        token.push_back(hex[b & 15]);
    }
    return token;
}

// "de_DE.UTF-8" -> "de-DE"; nothing for "C" and "POSIX".
std::optional<std::string> language_tag(std::string_view locale) {
    auto cut = locale.find_first_of(".@");
    std::string tag(locale.substr(0, cut));
    if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

// The folder of the web-process extension, found from the running executable: beside it in a
// build folder, or among the private files of an installed program
// ("<prefix>/bin/tevrasol" and "<prefix>/lib/tevrasol/webkit-extensions").
std::optional<std::string> web_extensions_dir() {
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    if (exe == nullptr) return std::nullopt;
    gchar* folder = g_path_get_dirname(exe);
    std::optional<std::string> found;
    for (const char* relative : {"webkit-extensions", TEVRASOL_INSTALLED_EXTENSIONS_DIR}) {
        gchar* dir = g_build_filename(folder, relative, nullptr);
        if (g_file_test(dir, G_FILE_TEST_IS_DIR)) found = dir;
        g_free(dir);
        if (found) break;
    }
    g_free(folder);
    g_free(exe);
    return found;
}

}  // namespace

std::vector<std::string> preferred_languages() {
    std::vector<std::string> tags;
    for (const char* const* name = g_get_language_names(); *name != nullptr; ++name) {
        auto tag = language_tag(*name);
        if (tag && std::find(tags.begin(), tags.end(), *tag) == tags.end()) tags.push_back(*tag);
    }
    if (tags.empty()) tags.emplace_back("en-US");
    return tags;
}

struct Application::Impl {
    Context context;
    Hooks hooks;
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::vector<std::string> args;
    int argc;
    char** argv;
    FileScope scope;
    ServiceRegistry services;
    std::map<std::string, CoreOp, std::less<>> ops;
    std::unique_ptr<Handle> handle;
    GObjectPtr<WebKitWebContext> web_context;
    std::string token = random_token();
    bool automation = false;
    std::vector<std::unique_ptr<AppWindow>> windows;
    std::map<WebKitWebView*, std::map<std::string, std::set<long long>, std::less<>>> listeners;
    int exit_code = 0;
    bool running = false;
    bool quitting = false;
};

Application::Application(Context context, Hooks hooks, std::vector<std::unique_ptr<Plugin>> plugins, int argc,
                         char** argv)
    : impl_(std::make_unique<Impl>()) {
    impl_->context = std::move(context);
    impl_->hooks = std::move(hooks);
    impl_->plugins = std::move(plugins);
    impl_->argc = argc;
    impl_->argv = argv;
    for (int i = 0; i < argc; ++i) impl_->args.emplace_back(argv[i] != nullptr ? argv[i] : "");
}

Application::~Application() {
    impl_->windows.clear();
}

namespace {

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto& app = *static_cast<Application*>(data);
    const auto& config = app.context().config;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, config.product_name.c_str());
    webkit_application_info_set_version(info, 0, 2, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                         auto& a = *static_cast<Application*>(d);
                         auto windows = a.windows();
                         return windows.empty() ? nullptr : windows.front()->web_view().view();
                     }),
                     data);
}

}  // namespace

Result<std::optional<int>> Application::start() {
    auto& d = *impl_;
    if (sodium_init() < 0) return unexpected(std::string("the random number source is not available"));
    // Without a GPU nothing in this process draws with GL (the web views get their pages as
    // shared-memory images), so GDK is told not to probe GLX when it opens the display; the
    // variable is dropped again so programs started later do not inherit it.
    const bool no_gpu = without_gpu();
    const bool gdk_gl_off = no_gpu && g_getenv("GDK_GL") == nullptr;
    if (gdk_gl_off) g_setenv("GDK_GL", "disable", TRUE);
    // The program's name is its application identifier, whatever the executable is called:
    // the window's class (X11 WM_CLASS, Wayland app id) then names the launcher entry
    // "<identifier>.desktop", so the desktop groups the window with it.
    const auto& identifier = d.context.config.identifier;
    if (!identifier.empty()) g_set_prgname(identifier.c_str());
    const bool display = gtk_init_check(&d.argc, &d.argv);
    if (gdk_gl_off) g_unsetenv("GDK_GL");
    if (!display) return unexpected(std::string("cannot open the display"));
    if (!identifier.empty()) gdk_set_program_class(identifier.c_str());
    MainThread::init();
    d.handle = std::make_unique<Handle>(*this);
    d.ops = core_ops(*this);

    const auto& config = d.context.config;
    d.automation = g_strcmp0(g_getenv("TEVRASOL_AUTOMATION"), "1") == 0;

    // The web profile lives in the application data folder so local storage survives
    // restarts.
    const bool incognito = std::any_of(config.windows.begin(), config.windows.end(),
                                       [](const WindowConfig& w) { return w.incognito; });
    GObjectPtr<WebKitWebsiteDataManager> data_manager;
    if (incognito) {
        data_manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
    } else {
        const auto data_dir = paths::app_data_dir(config.identifier) / "webview";
        const auto cache_dir = paths::app_cache_dir(config.identifier) / "webview";
        data_manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
            "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    }
    WebKitMemoryPressureSettings* network_memory = network_process_memory_settings();
    webkit_website_data_manager_set_memory_pressure_settings(network_memory);
    webkit_memory_pressure_settings_free(network_memory);
    WebKitMemoryPressureSettings* web_memory = web_process_memory_settings();
    // Without a GPU this process has no use for EGL, yet the web context lists the EGL vendors
    // when it is made and later asks the display for its GPU device, which would load the
    // software GL stack here only to learn there is none. An empty vendor list while the
    // context is made answers "no display" at once; GL's dispatch library reads the list once,
    // and the variable is dropped again before any web process starts, so those get the
    // system's list.
    const bool egl_off = no_gpu && g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES") == nullptr &&
                         g_getenv("__EGL_VENDOR_LIBRARY_DIRS") == nullptr;
    if (egl_off) g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", TRUE);
    d.web_context = GObjectPtr<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager.get(), "memory-pressure-settings",
                     web_memory, nullptr)));
    if (egl_off) g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    webkit_memory_pressure_settings_free(web_memory);
    WebKitWebContext* ctx = d.web_context.get();
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    auto languages = preferred_languages();
    std::vector<const char*> language_ptrs;
    for (const auto& l : languages) language_ptrs.push_back(l.c_str());
    language_ptrs.push_back(nullptr);
    webkit_web_context_set_preferred_languages(ctx, language_ptrs.data());
    if (d.automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    register_schemes(*this);
    // The web-process extension that carries large replies sits in a folder beside the
    // executable; without it every call goes over the ipc scheme.
    if (auto dir = web_extensions_dir()) {
        webkit_web_context_set_web_extensions_directory(ctx, dir->c_str());
        webkit_web_context_set_web_extensions_initialization_user_data(
            ctx, g_variant_new_uint32(bridge_extension::kProtocol));
    }
    // A polite end (logout, kill): exit as the application does, so the services write what
    // is pending (window state, settings stores).
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(sig, +[](gpointer data) -> gboolean {
            static_cast<Application*>(data)->quit(0);
            return G_SOURCE_CONTINUE;
        }, this);
    }

    // The platform services, in the order they were added.
    PluginContext plugin_ctx{*d.handle, d.services, config,
                             [](std::function<void()> fn) { MainThread::post(std::move(fn)); },
                             [](std::chrono::milliseconds delay, std::function<void()> fn) {
                                 MainThread::post_delayed(delay, std::move(fn));
                             },
                             std::nullopt};
    for (auto& plugin : d.plugins) {
        if (auto r = plugin->init(plugin_ctx); !r) {
            return unexpected("service " + std::string(plugin->name()) + " failed to start: " + r.error());
        }
        if (plugin_ctx.exit_code) return std::optional<int>(*plugin_ctx.exit_code);
    }
    return std::optional<int>();
}

AppHandle& Application::handle() { return *impl_->handle; }

int Application::run() {
    auto& d = *impl_;
    for (const auto& config : d.context.config.windows) {
        auto window = std::make_unique<AppWindow>(*this, config);
        AppWindow& w = *window;
        d.windows.push_back(std::move(window));
        for (auto& plugin : d.plugins) plugin->window_created(w);
        w.load_page();
    }
    if (d.hooks.setup) {
        if (auto r = d.hooks.setup(*d.handle); !r) {
            log()->error("setup failed: {}", r.error());
            std::fprintf(stderr, "error while running the application: setup failed: %s\n", r.error().c_str());
            return 101;
        }
    }
    if (d.quitting) return d.exit_code;
    d.running = true;
    gtk_main();
    d.running = false;
    return d.exit_code;
}

const Context& Application::context() const { return impl_->context; }
const Hooks& Application::hooks() const { return impl_->hooks; }
FileScope& Application::file_scope() { return impl_->scope; }
ServiceRegistry& Application::services() { return impl_->services; }
WebKitWebContext* Application::web_context() const { return impl_->web_context.get(); }
const std::string& Application::bridge_token() const { return impl_->token; }
const std::vector<std::string>& Application::args() const { return impl_->args; }
bool Application::automation() const { return impl_->automation; }

const CoreOp* Application::core_op(std::string_view name) const {
    auto it = impl_->ops.find(name);
    return it == impl_->ops.end() ? nullptr : &it->second;
}

std::vector<std::string> Application::page_scripts() const {
    std::vector<std::string> scripts;
    for (const auto& plugin : impl_->plugins) {
        if (auto s = plugin->page_script(); !s.empty()) scripts.push_back(std::move(s));
    }
    return scripts;
}

AppWindow* Application::window(std::string_view label) const {
    for (const auto& w : impl_->windows) {
        if (w->label() == label) return w.get();
    }
    return nullptr;
}

AppWindow* Application::window_of(WebKitWebView* view) const {
    for (const auto& w : impl_->windows) {
        if (w->web_view().view() == view) return w.get();
    }
    return nullptr;
}

std::vector<AppWindow*> Application::windows() const {
    std::vector<AppWindow*> all;
    for (const auto& w : impl_->windows) all.push_back(w.get());
    return all;
}

void Application::window_closing(AppWindow& window) {
    for (auto& plugin : impl_->plugins) plugin->window_closing(window);
}

void Application::window_destroyed(AppWindow& window) {
    auto& windows = impl_->windows;
    auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.get() == &window; });
    if (it == windows.end()) return;
    // Deleted after the signal that reported it has finished.
    std::shared_ptr<AppWindow> doomed(std::move(*it));
    windows.erase(it);
    MainThread::post([doomed] {});
    if (windows.empty()) quit(0);
}

Result<void> Application::emit(std::string_view event, const nlohmann::json& payload) {
    std::string payload_json;
    try {
        payload_json = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return unexpected(std::string(e.what()));
    }
    for (auto& [view, events] : impl_->listeners) {
        auto it = events.find(event);
        if (it == events.end() || it->second.empty()) continue;
        if (AppWindow* w = window_of(view)) w->web_view().eval(event_script(event, payload_json));
    }
    return {};
}

void Application::listen(WebKitWebView* view, const std::string& event, long long id) {
    impl_->listeners[view][event].insert(id);
}

void Application::unlisten(WebKitWebView* view, const std::string& event, long long id) {
    auto v = impl_->listeners.find(view);
    if (v == impl_->listeners.end()) return;
    auto e = v->second.find(event);
    if (e == v->second.end()) return;
    e->second.erase(id);
    if (e->second.empty()) v->second.erase(e);
}

void Application::forget_view(WebKitWebView* view) { impl_->listeners.erase(view); }

void Application::quit(int code) {
    auto& d = *impl_;
    if (d.quitting) return;
    d.quitting = true;
    d.exit_code = code;
    for (auto* w : windows()) window_closing(*w);
    if (d.running) gtk_main_quit();
}

}  // namespace shell::gtk
