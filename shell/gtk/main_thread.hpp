#pragma once
// The one way to cross onto the main thread: work is posted to the GLib main context that
// runs the GTK loop. `post` never waits; `invoke` waits for the answer (and runs at once when
// called on the main thread).
#include <chrono>
#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace shell::gtk {

class MainThread {
public:
    // Called once, on the main thread, before anything is posted.
    static void init();
    static bool is_main();
    static void post(std::function<void()> fn);
    static void post_delayed(std::chrono::milliseconds delay, std::function<void()> fn);

    template <class F>
    static auto invoke(F&& fn) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (is_main()) return fn();
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        auto answer = task->get_future();
        post([task] { (*task)(); });
        return answer.get();
    }
};

}  // namespace shell::gtk
