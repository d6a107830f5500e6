#pragma once
// A mutex without payload that may be held across awaits: a semaphore of
// one permit.
#include <optional>
#include <utility>

#include "platform/async/semaphore.h"
#include "platform/async/task.h"

namespace zavo::async {

// Ownership of an AsyncMutex; released when destroyed.
class AsyncLock {
public:
    AsyncLock() = default;
    explicit AsyncLock(SemaphorePermit permit) : permit_(std::move(permit)) {}

    explicit operator bool() const { return static_cast<bool>(permit_); }
    void release() { permit_.release(); }

private:
    SemaphorePermit permit_;
};

// Waiters get the mutex in the order they asked.
class AsyncMutex {
public:
    Task<AsyncLock> lock();
    // nullopt when the mutex did not come free within `limit`.
    Task<std::optional<AsyncLock>> lock_for(Duration limit);
    std::optional<AsyncLock> try_lock();

private:
    AsyncSemaphore permit_{1};
};

}  // namespace zavo::async
