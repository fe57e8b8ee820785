#include "shell/gtk/web_watch.hpp"

#include <chrono>
#include <cstdlib>

#include "shell/core/platform/file_io.hpp"
#include "shell/core/platform/process.hpp"
#include "shell/core/base/logging.hpp"
#include "shell/gtk/web_memory.hpp"

namespace shell::gtk {
namespace {

auto log() {
    return logging::logger("shell::gtk::web_watch");
}

using Clock = std::chrono::steady_clock;

// The page is asked for a trivial script once a second; an answer that has not come after
// this long means the page's thread is stuck.
constexpr auto kTick = std::chrono::seconds(1);
// How often the web process's memory is read: a movie can allocate a GiB or two a second.
constexpr auto kMemoryTick = std::chrono::milliseconds(250);
constexpr auto kUnresponsive = std::chrono::seconds(5);
// How long a page that answers again must keep answering before the dialog goes by itself.
constexpr auto kRecovered = std::chrono::seconds(3);

// The kernel's command name of WebKit's web processes (cut at 15 characters).
constexpr std::string_view kWebProcessName = "WebKitWebProces";

enum Response : int { kWait = 1, kLeave = 2 };

// A small file of /proc, read whole (its size reads as 0, so the cap is what bounds it).
std::optional<std::string> read_text(const std::filesystem::path& file) {
    auto text = shell::file_io::read_file(file, 1 << 16);
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace

std::string_view end_reason(WebKitWebProcessTerminationReason reason, bool left_by_user, bool over_ceiling) {
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT || over_ceiling) return "memory";
    if (left_by_user) return "unresponsive";
    return "crash";
}

std::optional<long long> anon_kib_of_status(std::string_view status) {
    constexpr std::string_view key = "RssAnon:";
    for (std::size_t at = 0; at < status.size();) {
        std::size_t end = status.find('\n', at);
        if (end == std::string_view::npos) end = status.size();
        std::string_view line = status.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, key.size()) != key) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        long long kib = 0;
        std::size_t digits = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') {
            kib = kib * 10 + (line[digits] - '0');
            ++digits;
        }
        if (digits == 0 || line.substr(digits) != " kB") return std::nullopt;
        return kib;
    }
    return std::nullopt;
}

std::optional<int> child_process_named(const std::filesystem::path& proc, int parent, std::string_view name) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(proc, ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        auto stat = read_text(entry.path() / "stat");
        if (!stat) continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses itself.
        const auto open = stat->find('(');
        const auto close = stat->rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        if (std::string_view(*stat).substr(open + 1, close - open - 1) != name) continue;
        const std::string rest = stat->substr(close + 1);
        char state = 0;
        int ppid = 0;
        if (std::sscanf(rest.c_str(), " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
        return std::atoi(pid.c_str());
    }
    return std::nullopt;
}

struct WebWatch::Impl {
    WebKitWebView* view;
    bool watching = false;
    std::string label;
    WatchTexts texts;
    guint timer = 0;
    guint memory_timer = 0;
    GCancellable* heartbeat = nullptr;  // the question on its way, if any
    Clock::time_point asked{};
    std::optional<Clock::time_point> recovered_since;
    GtkWidget* dialog = nullptr;
    bool left_by_user = false;
    bool over_ceiling = false;
    std::optional<int> web_pid;
    std::optional<WatchEnd> end;

    explicit Impl(WebKitWebView* v) : view(v) {}

    void cancel_heartbeat() {
        if (heartbeat == nullptr) return;
        g_cancellable_cancel(heartbeat);
        g_object_unref(heartbeat);
        heartbeat = nullptr;
    }

    void close_dialog() {
        recovered_since.reset();
        if (dialog == nullptr) return;
        gtk_widget_destroy(std::exchange(dialog, nullptr));
    }

    void stop() {
        watching = false;
        if (timer != 0) g_source_remove(std::exchange(timer, 0));
        if (memory_timer != 0) g_source_remove(std::exchange(memory_timer, 0));
        cancel_heartbeat();
        close_dialog();
        web_pid.reset();
    }

    static void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error != nullptr) g_error_free(error);
        if (cancelled) return;  // the watch stopped: `data` may be gone
        auto* self = static_cast<Impl*>(data);
        if (self->heartbeat != nullptr) g_object_unref(std::exchange(self->heartbeat, nullptr));
    }

    static gboolean on_tick(gpointer data) {
        static_cast<Impl*>(data)->tick();
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_memory_tick(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->left_by_user && !self->over_ceiling) self->check_memory();
        return G_SOURCE_CONTINUE;
    }

    void tick() {
        if (left_by_user || over_ceiling) return;  // being ended
        const auto now = Clock::now();
        if (heartbeat != nullptr) {  // the last question is still unanswered
            recovered_since.reset();
            if (dialog == nullptr && now - asked >= kUnresponsive) {
                log()->warn("the page has not answered for {} s while running {}",
                            std::chrono::duration_cast<std::chrono::seconds>(now - asked).count(), label);
                show_dialog();
            }
            return;
        }
        // A movie stuck in every frame lets the page answer for a moment between two frames;
        // the dialog goes only once the page keeps answering.
        if (dialog != nullptr) {
            if (!recovered_since)
                recovered_since = now;
            else if (now - *recovered_since >= kRecovered)
                close_dialog();
        }
        heartbeat = g_cancellable_new();
        asked = now;
        webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, heartbeat, on_answer, this);
    }

    // The web process's resident anonymous memory; above the ceiling the process is ended.
    // WebKit's own check of the ceiling (web_memory.cpp) runs seldom, as it costs the idle
    // page; this one reads one small file, only while a run is watched.
    void check_memory() {
        if (!web_pid)
            web_pid = child_process_named("/proc", static_cast<int>(current_process_id()), kWebProcessName);
        if (!web_pid) return;
        auto status = read_text("/proc/" + std::to_string(*web_pid) + "/status");
        auto kib = status ? anon_kib_of_status(*status) : std::nullopt;
        if (!kib) {
            web_pid.reset();  // gone or replaced: looked up again next time
            return;
        }
        if (*kib < static_cast<long long>(kWebProcessCeilingMB) * 1024) return;
        log()->warn("the web process holds {} MiB while running {}, above the ceiling; ending it",
                    *kib / 1024, label);
        over_ceiling = true;
        webkit_web_view_terminate_web_process(view);
    }

    void show_dialog() {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
        dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                        GTK_BUTTONS_NONE, "%s", texts.title.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", texts.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), texts.title.c_str());
        GtkWidget* wait = gtk_dialog_add_button(GTK_DIALOG(dialog), texts.wait.c_str(), kWait);
        GtkWidget* leave = gtk_dialog_add_button(GTK_DIALOG(dialog), texts.leave.c_str(), kLeave);
        gtk_button_set_use_underline(GTK_BUTTON(wait), FALSE);
        gtk_button_set_use_underline(GTK_BUTTON(leave), FALSE);
        gtk_style_context_add_class(gtk_widget_get_style_context(leave), "destructive-action");
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), kWait);
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), this);
        // Destroyed with its window as well.
        g_signal_connect(
            dialog, "destroy",
            G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<Impl*>(data)->dialog = nullptr; }), this);
        gtk_widget_show_all(dialog);
        gtk_widget_grab_focus(wait);
    }

    static void on_response(GtkDialog*, gint response, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->close_dialog();
        if (response == kLeave) {
            log()->warn("the user left {}, which stopped the page; ending the web process", self->label);
            self->left_by_user = true;
            webkit_web_view_terminate_web_process(self->view);
            return;
        }
        // Waiting: the page gets as long again before the dialog comes back.
        self->asked = Clock::now();
    }
};

WebWatch::WebWatch(WebKitWebView* view) : impl_(std::make_unique<Impl>(view)) {}

WebWatch::~WebWatch() {
    impl_->stop();
}

void WebWatch::start(std::string label, WatchTexts texts) {
    auto& d = *impl_;
    d.label = std::move(label);
    d.texts = std::move(texts);
    if (d.watching) return;
    d.watching = true;
    d.left_by_user = false;
    d.over_ceiling = false;
    using std::chrono::milliseconds;
    d.timer =
        g_timeout_add(std::chrono::duration_cast<milliseconds>(kTick).count(), Impl::on_tick, impl_.get());
    d.memory_timer = g_timeout_add(kMemoryTick.count(), Impl::on_memory_tick, impl_.get());
}

void WebWatch::stop() {
    impl_->stop();
}

void WebWatch::process_ended(WebKitWebProcessTerminationReason reason) {
    auto& d = *impl_;
    if (!d.watching) return;
    d.end = WatchEnd{std::string(end_reason(reason, d.left_by_user, d.over_ceiling)), d.label};
    d.stop();
    // The page turns the window's fullscreen off when it leaves what it ran; that page is gone.
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(d.view));
    if (gtk_widget_is_toplevel(top)) gtk_window_unfullscreen(GTK_WINDOW(top));
}

std::optional<WatchEnd> WebWatch::take_end() {
    return std::exchange(impl_->end, std::nullopt);
}

}  // namespace shell::gtk
