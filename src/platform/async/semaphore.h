#pragma once
// A counting semaphore for coroutines: at most N holders at once, the others
// wait in the order they asked, without blocking a thread.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/async/task.h"
#include "platform/async/waiter.h"

namespace zavo::async {

namespace detail {

struct SemaphoreState {
    std::mutex mutex;
    std::size_t available = 0;
    std::deque<std::shared_ptr<Waiter>> queue;

    bool try_acquire();
    void enlist(std::shared_ptr<Waiter> waiter);
    void release();
};

}  // namespace detail

// One permit of an AsyncSemaphore; given back when destroyed.
class SemaphorePermit {
public:
    SemaphorePermit() = default;
    explicit SemaphorePermit(std::shared_ptr<detail::SemaphoreState> state) : state_(std::move(state)) {}
    SemaphorePermit(SemaphorePermit&&) noexcept = default;
    SemaphorePermit& operator=(SemaphorePermit&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    SemaphorePermit(const SemaphorePermit&) = delete;
    SemaphorePermit& operator=(const SemaphorePermit&) = delete;
    ~SemaphorePermit() { release(); }

    explicit operator bool() const { return state_ != nullptr; }
    void release() {
        if (auto state = std::move(state_)) state->release();
    }

private:
    std::shared_ptr<detail::SemaphoreState> state_;
};

class AsyncSemaphore {
public:
    explicit AsyncSemaphore(std::size_t permits);

    // Waits for a permit; throws operation_aborted when cancelled while waiting.
    Task<SemaphorePermit> acquire();
    // A permit when one is free and nobody waits for one, else nullopt.
    std::optional<SemaphorePermit> try_acquire();

private:
    std::shared_ptr<detail::SemaphoreState> state_ = std::make_shared<detail::SemaphoreState>();
};

}  // namespace zavo::async
