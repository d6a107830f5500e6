#pragma once
// The one way a coroutine here waits for an event: it suspends and hands a
// Waiter to whoever will wake it. The event and a cancellation race to wake
// it; the first decides how it resumes.
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <utility>

namespace zavo::async::detail {

// A suspended coroutine. Whoever wakes it first (the event it waits for, or
// a cancellation) decides how it resumes; later wakes are ignored.
class Waiter {
public:
    virtual ~Waiter() = default;
    // Returns false when the waiter had already been woken.
    bool wake(std::error_code ec) {
        {
            std::lock_guard lock(mutex_);
            if (woken_) return false;
            woken_ = true;
        }
        resume(ec);
        return true;
    }

protected:
    virtual void resume(std::error_code ec) = 0;

private:
    std::mutex mutex_;
    bool woken_ = false;
};

template <class Handler>
class HandlerWaiter final : public Waiter {
public:
    explicit HandlerWaiter(Handler handler) : handler_(std::move(handler)) {}

private:
    // The coroutine always resumes through its own executor, never inside the waker's call.
    void resume(std::error_code ec) override {
        auto executor = asio::get_associated_executor(handler_);
        asio::post(executor, [handler = std::move(handler_), ec]() mutable { std::move(handler)(ec); });
    }
    Handler handler_;
};

// Suspends the calling coroutine and hands its Waiter to `enlist`; resumes
// when the waiter is woken. Throws operation_aborted when cancelled.
template <class Enlist>
auto suspend(Enlist enlist) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
        [enlist = std::move(enlist)](auto handler) mutable {
            using Handler = std::decay_t<decltype(handler)>;
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto waiter = std::make_shared<HandlerWaiter<Handler>>(std::move(handler));
            if (slot.is_connected()) {
                slot.assign([weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
                    if (auto w = weak.lock()) w->wake(asio::error::operation_aborted);
                });
            }
            enlist(std::shared_ptr<Waiter>(std::move(waiter)));
        },
        asio::use_awaitable);
}

}  // namespace zavo::async::detail
