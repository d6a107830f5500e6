#include "platform/async/semaphore.h"

namespace zavo::async {
namespace detail {

bool SemaphoreState::try_acquire() {
    std::lock_guard lock(mutex);
    // Waiters keep their turn: a newcomer never overtakes the queue.
    if (available == 0 || !queue.empty()) return false;
    --available;
    return true;
}

void SemaphoreState::enlist(std::shared_ptr<Waiter> waiter) {
    {
        std::lock_guard lock(mutex);
        if (available == 0 || !queue.empty()) {
            queue.push_back(std::move(waiter));
            return;
        }
        --available;
    }
    // Cancelled before it could take the free permit: pass it on.
    if (!waiter->wake({})) release();
}

void SemaphoreState::release() {
    for (;;) {
        std::shared_ptr<Waiter> next;
        {
            std::lock_guard lock(mutex);
            if (queue.empty()) {
                ++available;
                return;
            }
            next = std::move(queue.front());
            queue.pop_front();
        }
        // The permit passes straight to the next waiter unless it gave up.
        if (next->wake({})) return;
    }
}

}  // namespace detail

AsyncSemaphore::AsyncSemaphore(std::size_t permits) { state_->available = permits; }

Task<SemaphorePermit> AsyncSemaphore::acquire() {
    auto state = state_;
    if (!state->try_acquire()) {
        // Named first: GCC 12 destroys a lambda temporary inside a co_await expression twice.
        auto granted =
            detail::suspend([state](std::shared_ptr<detail::Waiter> waiter) { state->enlist(std::move(waiter)); });
        co_await std::move(granted);
    }
    co_return SemaphorePermit(std::move(state));
}

std::optional<SemaphorePermit> AsyncSemaphore::try_acquire() {
    if (!state_->try_acquire()) return std::nullopt;
    return SemaphorePermit(state_);
}

}  // namespace zavo::async
