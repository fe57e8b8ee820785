/*
 * Builds and drives one GTK top-level window holding a WebView, and adds behaviour that GTK does
 * not give frameless windows or the page. All state lives in Impl, whose address is the user data
 * of every signal handler. Pointer motion and presses near the edges start window-manager resizes,
 * and the last press is kept for start_dragging. File drags over the view are intercepted and
 * reported as "drag-drop" shell events (enter, over, drop, leave) through a small state machine in
 * Drag. The destructor cancels the leave timer and disconnects the handlers before the widget goes
 * away.
 */
#include "shell/gtk/app_window.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/core/services/window_state.hpp"
#include "shell/gtk/application.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/web_view.hpp"

namespace shell::gtk {
namespace {

// Width in pixels of the band along each edge of a frameless window where the pointer resizes
// instead of reaching the page.
constexpr int kResizeBorder = 5;

// Maps a resize edge to the cursor-theme name that GDK looks up; anything unmatched gets the
// default cursor.
const char* cursor_name(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH: return "n-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
        case GDK_WINDOW_EDGE_WEST: return "w-resize";
        case GDK_WINDOW_EDGE_EAST: return "e-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    }
    return "default";
}

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag counts as a file drag only when one of its offered targets is text/uri-list.
bool offers_files(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    }
    return false;
}

std::vector<std::string> dropped_paths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    // URIs that g_filename_from_uri cannot turn into a local path (non-file URIs) are left out.
    // Both the URI array and each converted name are freed here.
    gchar** uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr) return paths;
    for (gchar** u = uris; *u != nullptr; ++u) {
        gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
        if (file != nullptr) {
            paths.emplace_back(file);
            g_free(file);
        }
    }
    g_strfreev(uris);
    return paths;
}

WorkArea work_area_of(GdkMonitor* monitor) {
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    return WorkArea{r.x, r.y, r.width, r.height};
}

// The monitor a new window opens on: the primary one, or the first.
GdkMonitor* opening_monitor(GdkDisplay* display) {
    // Falls back to monitor 0 when no primary is set; that may still be null, which makes the
    // constructor skip fitting to a screen.
    if (display == nullptr) return nullptr;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    return monitor != nullptr ? monitor : gdk_display_get_monitor(display, 0);
}

}  // namespace

// Corners win over sides. With width 800, height 600 and border 5: (2, 2) is north-west, (400,
// 598) is south, (797, 300) is east and (400, 300) is no edge, which returns false and leaves edge
// untouched.
bool edge_at(int x, int y, int width, int height, int border, GdkWindowEdge& edge) {
    const bool left = x < border, right = x >= width - border;
    const bool top = y < border, bottom = y >= height - border;
    if (top && left) edge = GDK_WINDOW_EDGE_NORTH_WEST;
    else if (top && right) edge = GDK_WINDOW_EDGE_NORTH_EAST;
    else if (bottom && left) edge = GDK_WINDOW_EDGE_SOUTH_WEST;
    else if (bottom && right) edge = GDK_WINDOW_EDGE_SOUTH_EAST;
    else if (top) edge = GDK_WINDOW_EDGE_NORTH;
    else if (bottom) edge = GDK_WINDOW_EDGE_SOUTH;
    else if (left) edge = GDK_WINDOW_EDGE_WEST;
    else if (right) edge = GDK_WINDOW_EDGE_EAST;
    else return false;
    return true;
}

struct AppWindow::Impl {
    Application& app;
    AppWindow& self;
    WindowConfig config;
    GtkWidget* window = nullptr;
    std::unique_ptr<WebView> web_view;
    // Last state mask from window-state-event; the minimized and fullscreen queries and
    // frameless_resizable read it instead of asking GTK.
    GdkWindowState state{};
    // Whether this code set a resize cursor, so the cursor is reset once when the pointer leaves
    // the border.
    bool resize_cursor = false;
    // Set by on_destroy, so the destructor does not destroy the widget a second time.
    bool destroyed = false;

    // The last primary-button press, for moving the window from the page's drag region.
    struct Press {
        // Button 0 means no press has been seen yet, and start_dragging refuses to move.
        int button = 0;
        int x_root = 0, y_root = 0;
        guint32 time = 0;
    } press;

    // File drags in progress: their paths once known, and whether a drop is waiting for them.
    struct Drag {
        // paths holds the last list received; have_paths means "enter" was sent; requested means
        // data was asked for during motion; dropping means a drop awaits its data. x and y hold
        // the last position, and leave_source is the pending leave timer, or 0.
        std::vector<std::string> paths;
        bool have_paths = false;
        bool requested = false;
        bool dropping = false;
        int x = 0, y = 0;
        guint leave_source = 0;
    } drag;

    Impl(Application& a, AppWindow& s, WindowConfig c) : app(a), self(s), config(std::move(c)) {}

    // Maximized and fullscreen windows have no edges to resize, and decorated ones leave it to
    // their frame.
    bool frameless_resizable() const {
        return !config.decorations && config.resizable &&
               (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0;
    }

    void emit_drag(const char* type) {
        nlohmann::json payload{{"type", type},
                               {"paths", drag.paths},
                               {"position", {{"x", drag.x}, {"y", drag.y}}}};
        (void)app.emit("drag-drop", payload);
    }

    void cancel_leave() {
        if (drag.leave_source != 0) {
            g_source_remove(drag.leave_source);
            drag.leave_source = 0;
        }
    }

    // ---- signals of the window ----
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        WindowEvent event{WindowEvent::Kind::CloseRequested};
        if (impl->app.hooks().window_event) impl->app.hooks().window_event(impl->self, event);
        // Returning TRUE stops GTK's default handler, so the window stays open when a hook vetoed
        // the close.
        if (event.prevent_close) return TRUE;
        impl->app.window_closing(impl->self);
        // FALSE lets GTK go on to destroy the window, which later runs on_destroy.
        return FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // Marked before the hook and the application run, so whatever they do, the destructor will
        // not destroy the widget again.
        impl->destroyed = true;
        WindowEvent event{WindowEvent::Kind::Destroyed};
        if (impl->app.hooks().window_event) impl->app.hooks().window_event(impl->self, event);
        impl->app.window_destroyed(impl->self);
    }

    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        impl->state = event->new_window_state;
        // Focus events go out only when the focused bit actually changed, not on every other state
        // change.
        if ((event->changed_mask & GDK_WINDOW_STATE_FOCUSED) != 0) {
            WindowEvent e{(event->new_window_state & GDK_WINDOW_STATE_FOCUSED) != 0 ? WindowEvent::Kind::Focused
                                                                                    : WindowEvent::Kind::Unfocused};
            if (impl->app.hooks().window_event) impl->app.hooks().window_event(impl->self, e);
        }
        // FALSE lets other handlers of the state event run too.
        return FALSE;
    }

    // ---- pointer on the web view: edge resizing and the drag region ----
    static gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (!impl->frameless_resizable()) return FALSE;
        GdkWindowEdge edge;
        const bool on_edge = edge_at(static_cast<int>(event->x), static_cast<int>(event->y),
                                     gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget),
                                     kResizeBorder, edge);
        GdkWindow* gdk_window = gtk_widget_get_window(widget);
        if (on_edge) {
            auto cursor = GObjectPtr<GdkCursor>::adopt(
                gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(edge)));
            gdk_window_set_cursor(gdk_window, cursor.get());
            impl->resize_cursor = true;
            // TRUE keeps the motion from the page while the pointer is over the resize border.
            return TRUE;
        }
        if (impl->resize_cursor) {
            gdk_window_set_cursor(gdk_window, nullptr);
            impl->resize_cursor = false;
        }
        return FALSE;
    }

    static gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (event->type != GDK_BUTTON_PRESS) return FALSE;
        // Every single press is recorded, whichever button and wherever it lands, so the page can
        // call start_dragging right after it; double and triple clicks arrive with other event
        // types and are ignored.
        impl->press = {static_cast<int>(event->button), static_cast<int>(event->x_root),
                       static_cast<int>(event->y_root), event->time};
        if (event->button != GDK_BUTTON_PRIMARY || !impl->frameless_resizable()) return FALSE;
        GdkWindowEdge edge;
        if (!edge_at(static_cast<int>(event->x), static_cast<int>(event->y), gtk_widget_get_allocated_width(widget),
                     gtk_widget_get_allocated_height(widget), kResizeBorder, edge)) {
            return FALSE;
        }
        // The window manager takes over the resize from here. TRUE keeps the press from reaching
        // the page.
        gtk_window_begin_resize_drag(GTK_WINDOW(impl->window), edge, static_cast<gint>(event->button),
                                     static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                     event->time);
        return TRUE;
    }

    // ---- file drops: reported to the page as shell events, never as page drag events ----
    // A motion or drop of files over the view: keeps its position and cancels a pending leave.
    // False when the window takes no drops or the drag carries no files.
    bool track_file_drag(GdkDragContext* context, gint x, gint y) {
        if (!config.drag_drop || !offers_files(context)) return false;
        cancel_leave();
        drag.x = x;
        drag.y = y;
        return true;
    }

    static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                   gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (!impl->track_file_drag(context, x, y)) return FALSE;
        // Offers copy and claims the motion; the data is fetched once per drag, and later motions
        // send "over" only after "enter" has gone out.
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        if (!impl->drag.requested) {
            impl->drag.requested = true;
            gtk_drag_get_data(widget, context, uri_list_atom(), time);
        } else if (impl->drag.have_paths) {
            impl->emit_drag("over");
        }
        return TRUE;
    }

    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (!impl->track_file_drag(context, x, y)) return FALSE;
        // The drop's data is requested again; on_drag_data sees dropping and reports "drop" with
        // those paths.
        impl->drag.dropping = true;
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
        return TRUE;
    }

    static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                             guint, guint time, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (!impl->config.drag_drop || gtk_selection_data_get_target(selection) != uri_list_atom()) return;
        // Stopping the emission keeps the web view's own handler from seeing the files, so the
        // page gets no native drop.
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        impl->drag.paths = dropped_paths(selection);
        if (impl->drag.dropping) {
            impl->emit_drag("drop");
            // Finishes the drop as successful without deleting the source, then clears all drag
            // state, any pending leave included.
            gtk_drag_finish(context, TRUE, FALSE, time);
            impl->drag = Drag{};
            return;
        }
        if (!impl->drag.have_paths) {
            impl->drag.have_paths = true;
            impl->emit_drag("enter");
        }
    }

    static gboolean emit_leave(gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        impl->drag.leave_source = 0;
        // A drop that came within the delay keeps dropping set, so no "leave" is sent and the
        // state is kept for the drop's data.
        if (impl->drag.have_paths && !impl->drag.dropping) impl->emit_drag("leave");
        if (!impl->drag.dropping) impl->drag = Drag{};
        return G_SOURCE_REMOVE;
    }

    static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (!impl->config.drag_drop || !offers_files(context)) return;
        g_signal_stop_emission_by_name(widget, "drag-leave");
        // GTK sends a leave just before a drop; wait a moment to tell the two apart.
        impl->cancel_leave();
        // The 50 ms timer is cancelled by track_file_drag if a motion or drop follows; otherwise
        // emit_leave sends "leave".
        impl->drag.leave_source = g_timeout_add(50, emit_leave, impl);
    }
};

AppWindow::AppWindow(Application& app, const WindowConfig& config)
    : impl_(std::make_unique<Impl>(app, *this, config)) {
    auto& d = *impl_;
    d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Takes a reference owned by this object, released at the end of the destructor.
    g_object_ref_sink(d.window);
    GtkWindow* w = GTK_WINDOW(d.window);
    gtk_window_set_title(w, config.title.c_str());
    // The configured size, no larger than the screen's work area (a small screen would put the
    // window's edges out of reach), and never below the minimum size.
    WindowState size;
    size.width = config.width;
    size.height = config.height;
    // Example: configured 1600×1200 on a 1366×728 work area with minimum 800×600 gives 1366×728.
    // No position is set, so only the size is fitted. Without a monitor, the configured size is
    // used unchanged.
    if (GdkMonitor* monitor = opening_monitor(gtk_widget_get_display(d.window))) {
        size = fit_to_area(size, work_area_of(monitor), config.min_width.value_or(1),
                           config.min_height.value_or(1));
    }
    gtk_window_set_default_size(w, size.width, size.height);
    if (config.min_width || config.min_height) {
        GdkGeometry hints{};
        // A minimum given on one axis only leaves the other at 0 in the hints.
        hints.min_width = config.min_width.value_or(0);
        hints.min_height = config.min_height.value_or(0);
        gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (config.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(w, config.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(w, config.resizable ? TRUE : FALSE);
    gtk_window_set_accept_focus(w, config.focus ? TRUE : FALSE);

    if (const auto& icon = app.context().default_icon; icon && icon->width > 0 && icon->height > 0) {
        GBytes* data = g_bytes_new(icon->rgba.data(), icon->rgba.size());
        // The icon's RGBA pixels have an alpha channel, 8 bits per sample and 4 bytes per pixel,
        // hence a row stride of width × 4. The pixbuf keeps its own reference to the bytes, so the
        // local one is released.
        auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
            data, GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height, icon->width * 4));
        g_bytes_unref(data);
        gtk_window_set_icon(w, pixbuf.get());
    }
    if (config.background) {
        auto css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
        char rule[96];
        // CSS takes alpha as 0 to 1, so the stored 0–255 value is scaled; for example 128 becomes
        // 0.502.
        g_snprintf(rule, sizeof rule, "window { background-color: rgba(%d,%d,%d,%.3f); }", config.background->r,
                   config.background->g, config.background->b, config.background->a / 255.0);
        gtk_css_provider_load_from_data(css.get(), rule, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(d.window), GTK_STYLE_PROVIDER(css.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }

    d.web_view = std::make_unique<WebView>(app, config);
    GtkWidget* view = d.web_view->widget();
    // The view must receive motion and press events for the edge-resize and press tracking
    // handlers.
    gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    gtk_container_add(GTK_CONTAINER(d.window), view);
    gtk_widget_show(view);

    // Every handler gets the Impl as user data, which lets the destructor disconnect them all by
    // that pointer.
    g_signal_connect(d.window, "delete-event", G_CALLBACK(Impl::on_delete), &d);
    g_signal_connect(d.window, "destroy", G_CALLBACK(Impl::on_destroy), &d);
    g_signal_connect(d.window, "window-state-event", G_CALLBACK(Impl::on_state), &d);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(Impl::on_motion), &d);
    g_signal_connect(view, "button-press-event", G_CALLBACK(Impl::on_press), &d);
    g_signal_connect(view, "drag-motion", G_CALLBACK(Impl::on_drag_motion), &d);
    g_signal_connect(view, "drag-drop", G_CALLBACK(Impl::on_drag_drop), &d);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(Impl::on_drag_data), &d);
    g_signal_connect(view, "drag-leave", G_CALLBACK(Impl::on_drag_leave), &d);
    // Realized even when hidden, so the GDK window exists for cursors, geometry and the synthetic
    // close event.
    gtk_widget_realize(d.window);
    if (config.visible) gtk_widget_show(d.window);
}

AppWindow::~AppWindow() {
    auto& d = *impl_;
    // The leave timer holds the Impl pointer, so it is removed before the Impl goes away.
    d.cancel_leave();
    if (d.window != nullptr) {
        // Disconnected first so that destroying the widget does not call back into this Impl while
        // it is being torn down.
        g_signal_handlers_disconnect_by_data(d.window, &d);
        g_signal_handlers_disconnect_by_data(d.web_view->widget(), &d);
        if (!d.destroyed) gtk_widget_destroy(d.window);
        g_object_unref(d.window);
    }
}

void AppWindow::load_page() {
    std::string url = impl_->config.url;
    if (url.find("://") == std::string::npos) {
        while (!url.empty() && url.front() == '/') url.erase(url.begin());
        url = "app://localhost/" + url;
    }
    impl_->web_view->load(url);
}

const std::string& AppWindow::label() const { return impl_->config.label; }
GtkWindow* AppWindow::gtk_window() const { return GTK_WINDOW(impl_->window); }
WebView& AppWindow::web_view() const { return *impl_->web_view; }

Result<void> AppWindow::show() {
    gtk_widget_show(impl_->window);
    return {};
}
Result<void> AppWindow::hide() {
    gtk_widget_hide(impl_->window);
    return {};
}
Result<void> AppWindow::unminimize() {
    gtk_window_deiconify(gtk_window());
    return {};
}
Result<void> AppWindow::minimize() {
    gtk_window_iconify(gtk_window());
    return {};
}
Result<void> AppWindow::focus() {
    gtk_window_present(gtk_window());
    // Presenting raises and focuses the window; keyboard focus is then moved into the web view so
    // the page receives keys.
    gtk_widget_grab_focus(impl_->web_view->widget());
    return {};
}
Result<void> AppWindow::toggle_maximize() {
    if (is_maximized()) gtk_window_unmaximize(gtk_window());
    else gtk_window_maximize(gtk_window());
    return {};
}
Result<void> AppWindow::set_fullscreen(bool on) {
    if (on) gtk_window_fullscreen(gtk_window());
    else gtk_window_unfullscreen(gtk_window());
    return {};
}
Result<void> AppWindow::start_dragging() {
    const auto& p = impl_->press;
    // Fails when no press has been recorded yet; moving uses that press's button, root position
    // and time.
    if (p.button == 0) return unexpected(std::string("no pointer press to drag from"));
    gtk_window_begin_move_drag(gtk_window(), p.button, p.x_root, p.y_root, p.time);
    return {};
}
Result<void> AppWindow::request_close() {
    // Sends a synthetic delete event through GTK's normal dispatch, so a requested close runs
    // on_delete with its hooks and its veto exactly as a user close does.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    GdkWindow* gdk_window = gtk_widget_get_window(impl_->window);
    // The event holds a reference to its window, which gdk_event_free releases.
    event->any.window = gdk_window != nullptr ? GDK_WINDOW(g_object_ref(gdk_window)) : nullptr;
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
    return {};
}

bool AppWindow::is_visible() const { return gtk_widget_get_visible(impl_->window) != FALSE; }
// Minimized and fullscreen come from the tracked state mask, while maximized and focused are asked
// of GTK directly.
bool AppWindow::is_minimized() const { return (impl_->state & GDK_WINDOW_STATE_ICONIFIED) != 0; }
bool AppWindow::is_maximized() const { return gtk_window_is_maximized(gtk_window()) != FALSE; }
bool AppWindow::is_fullscreen() const { return (impl_->state & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
bool AppWindow::is_focused() const { return gtk_window_has_toplevel_focus(gtk_window()) != FALSE; }

WindowGeometry AppWindow::geometry() const {
    WindowGeometry g;
    gtk_window_get_position(gtk_window(), &g.x, &g.y);
    gtk_window_get_size(gtk_window(), &g.width, &g.height);
    g.maximized = is_maximized();
    g.fullscreen = is_fullscreen();
    g.decorated = gtk_window_get_decorated(gtk_window()) != FALSE;
    return g;
}

void AppWindow::apply_geometry(const WindowGeometry& g) {
    // The size is raised to the configured minimum, or to 1 pixel when none is set.
    const int w = std::max(g.width, impl_->config.min_width.value_or(1));
    const int h = std::max(g.height, impl_->config.min_height.value_or(1));
    // Decoration is set before resizing, and the normal size and position are applied before
    // maximize or fullscreen, so leaving those states returns to the restored size.
    gtk_window_set_decorated(gtk_window(), g.decorated ? TRUE : FALSE);
    gtk_window_resize(gtk_window(), w, h);
    gtk_window_move(gtk_window(), g.x, g.y);
    if (g.maximized) gtk_window_maximize(gtk_window());
    if (g.fullscreen) gtk_window_fullscreen(gtk_window());
}

std::optional<WorkArea> AppWindow::work_area_at(int x, int y) const {
    GdkDisplay* display = gtk_widget_get_display(impl_->window);
    // Gives nothing when the display has no monitors or none lies at the point, so callers can
    // skip fitting.
    if (display == nullptr || gdk_display_get_n_monitors(display) == 0) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    if (monitor == nullptr) return std::nullopt;
    return work_area_of(monitor);
}

}  // namespace shell::gtk
