#include "shell/gtk/web_view.hpp"

#include <gdk/gdkkeysyms.h>

#include <cstring>

#include "shell/core/bridge/bridge_script.hpp"
#include "shell/core/base/logging.hpp"
#include "shell/gtk/application.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/extension_reply.hpp"
#include "shell/gtk/web_memory.hpp"

namespace shell::gtk {
namespace {

auto log() { return logging::logger("shell::gtk::web_view"); }

// Keys that act on the browser rather than the page: reload, find, print and zoom.
bool is_browser_shortcut(const GdkEventKey* key) {
    // The default mask drops lock modifiers, so Ctrl with Caps Lock or Num Lock on still counts as
    // Ctrl.
    const guint mods = key->state & gtk_accelerator_get_default_mod_mask();
    // Lowering the key lets Ctrl+Shift+R match GDK_KEY_r as well.
    const guint k = gdk_keyval_to_lower(key->keyval);
    const bool ctrl = (mods & GDK_CONTROL_MASK) != 0;
    switch (k) {
        // These keys count as shortcuts without any modifier.
        case GDK_KEY_F5:
        case GDK_KEY_F3:
        case GDK_KEY_Refresh:
        case GDK_KEY_ZoomIn:
        case GDK_KEY_ZoomOut:
            return true;
        case GDK_KEY_r:
        case GDK_KEY_f:
        case GDK_KEY_g:
        case GDK_KEY_p:
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_minus:
        case GDK_KEY_0:
        case GDK_KEY_KP_Add:
        case GDK_KEY_KP_Subtract:
        case GDK_KEY_KP_0:
            // Only Control is tested, so Ctrl+Shift+plus and Ctrl+Alt+F match too.
            return ctrl;
        default:
            return false;
    }
}

}  // namespace

bool is_app_uri(const char* uri) {
    if (uri == nullptr) return false;
    constexpr std::string_view prefix = "app://localhost/";
    return std::strncmp(uri, prefix.data(), prefix.size()) == 0 || std::strcmp(uri, "app://localhost") == 0;
}

struct WebView::Impl {
    Application& app;
    // The constructor takes this reference with ref_sink, and the destructor drops it.
    WebKitWebView* view = nullptr;  // owned by the widget tree once packed; we hold a ref
    std::unique_ptr<WebWatch> watch;
    // While this is true, key presses reach WebKit untouched.
    bool accelerator_keys = true;
    bool zoom_locked = true;

    explicit Impl(Application& a) : app(a) {}

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                auto* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                // A null URI fails both tests and is refused.
                if (is_app_uri(uri) || (uri != nullptr && std::strcmp(uri, "about:blank") == 0)) {
                    webkit_policy_decision_use(decision);
                } else {
                    log()->warn("refused navigation to {}", uri != nullptr ? uri : "");
                    webkit_policy_decision_ignore(decision);
                }
                // TRUE tells WebKit the decision has been made here.
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
                auto* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                log()->warn("refused new window for {}", uri != nullptr ? uri : "");
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
                auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                // No document loads into a sub-frame: only the main frame may hold a page that
                // reaches the bridge. (Scheme requests do not say which frame sent them.)
                if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
                    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
                    log()->warn("refused a frame's document {}", uri != nullptr ? uri : "");
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
                }
                if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                    webkit_policy_decision_ignore(decision);  // no downloads
                    return TRUE;
                }
                // FALSE leaves the response to WebKit's default handling.
                return FALSE;
            }
        }
        return FALSE;
    }

    // This handler runs for every load event but acts only on commit. From then on the old page's
    // listeners and watched run no longer apply.
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        // A new document has no listeners yet, and runs nothing watched.
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto* self = static_cast<Impl*>(data);
        self->app.forget_view(view);
        self->watch->stop();
    }

    static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
        // A TRUE result stops other handlers from seeing the message.
        return handle_bridge_message(static_cast<Impl*>(data)->app, view, message) ? TRUE : FALSE;
    }

    // Returning null creates no view, which backs up the refusal of new windows in
    // on_decide_policy.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static gboolean on_key_press(GtkWidget*, GdkEventKey* key, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // TRUE swallows the key before WebKit sees it, and only while shortcuts are disabled.
        return !self->accelerator_keys && is_browser_shortcut(key) ? TRUE : FALSE;
    }

    static void on_zoom(GObject* object, GParamSpec*, gpointer data) {
        if (!static_cast<Impl*>(data)->zoom_locked) return;
        auto* view = WEBKIT_WEB_VIEW(object);
        // Resetting the level raises notify again, but the level is then 1.0, so the handler stops
        // there.
        if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
    }

    static void on_crash(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
        log()->error("web process ended ({}); reloading the page", static_cast<int>(reason));
        // The watch is told before the reload, so it records the end from its own flags (left by
        // the user, over the ceiling) before they are cleared.
        static_cast<Impl*>(data)->watch->process_ended(reason);
        webkit_web_view_reload(view);
    }
};

WebView::WebView(Application& app, const WindowConfig& config) : impl_(std::make_unique<Impl>(app)) {
    auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    const char* allow[] = {"app://localhost/*", nullptr};
    auto add_script = [&](const std::string& source) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(manager.get(), script);
        webkit_user_script_unref(script);
    };
    // The bridge script goes in before any page script.
    add_script(bridge_script(app.bridge_token()));
    for (const auto& script : app.page_scripts()) add_script(script);

    GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(),
                                                "user-content-manager", manager.get(), "is-controlled-by-automation",
                                                app.automation() ? TRUE : FALSE, nullptr));
    // ref_sink claims the floating reference, so the view outlives its removal from the widget
    // tree until the destructor unrefs it.
    impl_->view = WEBKIT_WEB_VIEW(g_object_ref_sink(widget));
    impl_->watch = std::make_unique<WebWatch>(impl_->view);

    WebKitSettings* settings = webkit_web_view_get_settings(impl_->view);
    // Any value of the variable turns the developer tools on, an empty one included.
    webkit_settings_set_enable_developer_extras(settings, g_getenv("TEVRASOL_DEVTOOLS") != nullptr);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, TRUE);
    webkit_settings_set_enable_webgl(settings, TRUE);
    webkit_settings_set_hardware_acceleration_policy(settings, acceleration_policy());
    // WebKitGTK has no zoom keys or wheel zoom of its own; the zoom level is also held at 1
    // (on_zoom) unless the window asks for zoom.
    impl_->zoom_locked = !config.zoom_hotkeys;
    if (config.background) {
        // Channels run from 0 to 255 and are scaled to GDK's 0 to 1 range; for example, 128
        // becomes about 0.502.
        GdkRGBA rgba{config.background->r / 255.0, config.background->g / 255.0, config.background->b / 255.0,
                     config.background->a / 255.0};
        webkit_web_view_set_background_color(impl_->view, &rgba);
    }

    // Every handler gets impl_ as its user data, which lets the destructor disconnect them all at
    // once by that data.
    g_signal_connect(impl_->view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), impl_.get());
    g_signal_connect(impl_->view, "load-changed", G_CALLBACK(Impl::on_load_changed), impl_.get());
    g_signal_connect(impl_->view, "create", G_CALLBACK(Impl::on_create), impl_.get());
    g_signal_connect(impl_->view, "user-message-received", G_CALLBACK(Impl::on_user_message), impl_.get());
    g_signal_connect(impl_->view, "key-press-event", G_CALLBACK(Impl::on_key_press), impl_.get());
    g_signal_connect(impl_->view, "notify::zoom-level", G_CALLBACK(Impl::on_zoom), impl_.get());
    g_signal_connect(impl_->view, "web-process-terminated", G_CALLBACK(Impl::on_crash), impl_.get());
}

WebView::~WebView() {
    // The watch goes first, so its timers and pending question end while the view still exists.
    impl_->watch.reset();
    if (impl_->view != nullptr) {
        g_signal_handlers_disconnect_by_data(impl_->view, impl_.get());
        // The view is forgotten before the last reference is dropped, so the app never holds a
        // pointer to a freed view.
        impl_->app.forget_view(impl_->view);
        g_object_unref(impl_->view);
    }
}

GtkWidget* WebView::widget() const { return GTK_WIDGET(impl_->view); }
WebKitWebView* WebView::view() const { return impl_->view; }
WebWatch& WebView::watch() { return *impl_->watch; }

void WebView::load(const std::string& uri) { webkit_web_view_load_uri(impl_->view, uri.c_str()); }

void WebView::eval(const std::string& script) {
    // The script is fire and forget: there is no cancellable and no callback, so its result and
    // any error are dropped.
    webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

// Before the first load the URI can be null, which gives false.
bool WebView::is_app_page() const { return is_app_uri(webkit_web_view_get_uri(impl_->view)); }

Result<void> WebView::set_browser_accelerator_keys_enabled(bool enabled) {
    // The flag is read on the next key press, and this call always succeeds.
    impl_->accelerator_keys = enabled;
    return {};
}

}  // namespace shell::gtk
