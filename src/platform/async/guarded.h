#pragma once
// Guarded<T>: a blocking mutex with its payload. A holder that fails (its
// guard is destroyed while an exception unwinds the stack) leaves the mutex
// poisoned; from then on lock() answers "poisoned" instead of handing out a
// payload that may be half-updated. Callers map that to their own error text.
//
//   auto config = state.config.lock();
//   if (!config) return fail("Settings unavailable");
//   config->locale = "en";
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace zavo::async {

template <class T>
class Guarded {
public:
    // Holds the mutex while it lives; empty (false) when the mutex was poisoned.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), unwinding_at_start_(other.unwinding_at_start_) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                owner_ = std::exchange(other.owner_, nullptr);
                unwinding_at_start_ = other.unwinding_at_start_;
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        explicit operator bool() const { return owner_ != nullptr; }

        T& operator*() const { return owner().payload_; }
        T* operator->() const { return &owner().payload_; }

    private:
        friend class Guarded;
        explicit Guard(Guarded* owner) : owner_(owner), unwinding_at_start_(std::uncaught_exceptions()) {}

        Guarded& owner() const {
            if (!owner_) throw std::logic_error("payload of a poisoned Guarded used");
            return *owner_;
        }

        void unlock() {
            if (!owner_) return;
            // More exceptions in flight than when the guard was made: the holder is failing.
            if (std::uncaught_exceptions() > unwinding_at_start_) owner_->poisoned_.store(true);
            owner_->mutex_.unlock();
            owner_ = nullptr;
        }

        Guarded* owner_ = nullptr;
        int unwinding_at_start_ = 0;
    };

    Guarded() = default;
    explicit Guarded(T payload) : payload_(std::move(payload)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Blocks until the mutex is free. Returns an empty guard when poisoned.
    [[nodiscard]] Guard lock() {
        mutex_.lock();
        if (poisoned_.load()) {
            mutex_.unlock();
            return Guard();
        }
        return Guard(this);
    }

    bool poisoned() const { return poisoned_.load(); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T payload_{};
};

}  // namespace zavo::async
