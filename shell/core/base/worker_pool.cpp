/*
 * Runs tasks on detached threads sharing one locked queue. spawn queues a task and either wakes an
 * idle thread or starts a new one up to the maximum; worker_loop takes tasks until the queue is
 * empty and the pool is stopping, and the destructor waits for the thread count to reach zero.
 */
#include "shell/core/base/worker_pool.hpp"

#include "shell/core/base/logging.hpp"

namespace shell {

// A core count of 0 becomes 1; a maximum below the core count is raised to it.
WorkerPool::WorkerPool(std::size_t core_threads, std::size_t max_threads,
                       std::chrono::milliseconds idle_timeout)
    : core_threads_(core_threads == 0 ? 1 : core_threads),
      max_threads_(max_threads < core_threads_ ? core_threads_ : max_threads),
      idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    all_done_.wait(lock, [this] { return threads_ == 0; });
}

void WorkerPool::spawn(Task task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // At least as many idle threads as queued tasks: one of them takes the task, so no thread is
    // started.
    if (idle_ >= queue_.size()) {
        wake_.notify_one();
        return;
    }
    if (threads_ < max_threads_) {
        const bool core = threads_ < core_threads_;
        ++threads_;
        // threads_ is counted up under the lock before the thread runs, so the destructor waits
        // for it even though it is detached.
        std::thread([this, core] { worker_loop(core); }).detach();
    }
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void WorkerPool::worker_loop(bool core) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) break;
            ++idle_;
            bool woke = true;
            if (core) {
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            } else {
                woke = wake_.wait_for(lock, idle_timeout_,
                                      [this] { return stopping_ || !queue_.empty(); });
            }
            --idle_;
            // A non-core thread that timed out with nothing queued leaves; on stop, threads keep
            // taking tasks until the queue is empty.
            if (!woke) break;
            continue;
        }
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // A throwing task is logged and its thread goes on serving the queue.
        try {
            task();
        } catch (const std::exception& e) {
            logging::logger("shell::worker_pool")->error("task failed: {}", e.what());
        } catch (...) {
            logging::logger("shell::worker_pool")->error("task failed with an unknown exception");
        }
        lock.lock();
    }
    --threads_;
    if (threads_ == 0) all_done_.notify_all();
}

}  // namespace shell
