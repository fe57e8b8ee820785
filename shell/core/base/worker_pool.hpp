#pragma once
// The task runtime: every command call is one task. The pool keeps a few core threads and
// grows when every thread is busy, so a task that blocks (a download waiting on a slow
// server, a large copy) never starves the others. Threads above the core count leave after
// a short idle time.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {

class WorkerPool {
public:
    using Task = std::function<void()>;

    explicit WorkerPool(std::size_t core_threads = 4, std::size_t max_threads = 512,
                        std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Waits for queued and running tasks to finish.
    ~WorkerPool();

    void spawn(Task task);

    std::size_t thread_count() const;

private:
    void worker_loop(bool core);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable all_done_;
    std::deque<Task> queue_;
    std::size_t core_threads_;
    std::size_t max_threads_;
    std::chrono::milliseconds idle_timeout_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace shell
