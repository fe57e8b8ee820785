#include "shell/gtk/main_thread.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace shell::gtk {
namespace {

std::thread::id& main_id() {
    static std::thread::id id;
    return id;
}

gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void MainThread::init() { main_id() = std::this_thread::get_id(); }

bool MainThread::is_main() { return std::this_thread::get_id() == main_id(); }

void MainThread::post(std::function<void()> fn) {
    auto owned = std::make_unique<std::function<void()>>(std::move(fn));
    // An idle source on the default context: always queued, never run inline, so a post from
    // the main thread cannot re-enter the caller.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, owned.release(), destroy);
}

void MainThread::post_delayed(std::chrono::milliseconds delay, std::function<void()> fn) {
    auto owned = std::make_unique<std::function<void()>>(std::move(fn));
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, delay.count())),
                       run_once, owned.release(), destroy);
}

}  // namespace shell::gtk
