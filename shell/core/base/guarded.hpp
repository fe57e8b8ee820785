#pragma once
// A value behind a mutex that remembers when a holder left its critical section by an
// exception. Once poisoned it stays poisoned; lock() then reports it and the caller decides
// what to do (skip the update, answer "busy", ...). C++ mutexes have no such notion, so the
// program models it here once.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace shell {

template <class T>
class Guarded {
public:
    class Guard {
    public:
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ == nullptr) return;
            if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
            owner_->mutex_.unlock();
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class Guarded;
        explicit Guard(Guarded* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        int exceptions_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // The guard, or nothing when the value is poisoned (the mutex is not held then).
    std::optional<Guard> lock() {
        mutex_.lock();
        if (poisoned_.load()) {
            mutex_.unlock();
            return std::nullopt;
        }
        return Guard(this);
    }

    bool poisoned() const { return poisoned_.load(); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace shell
