/*
 * AsyncMutex wraps a one-permit AsyncSemaphore. Each way of locking wraps the acquired permit in
 * an AsyncLock, which releases it when destroyed.
 */
#include "platform/async/mutex.h"

#include "platform/async/timeout.h"

namespace zavo::async {

Task<AsyncLock> AsyncMutex::lock() {
    auto acquired = permit_.acquire();
    co_return AsyncLock(co_await std::move(acquired));
}

Task<std::optional<AsyncLock>> AsyncMutex::lock_for(Duration limit) { return with_timeout(lock(), limit); }

std::optional<AsyncLock> AsyncMutex::try_lock() {
    auto permit = permit_.try_acquire();
    if (!permit) return std::nullopt;
    return AsyncLock(std::move(*permit));
}

}  // namespace zavo::async
