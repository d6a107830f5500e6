/*
 * OneshotSender and OneshotReceiver share one mutex-guarded OneshotState. The sender's finish
 * takes effect once, whether through send, move-assignment or destruction. It sets sender_done and
 * wakes a receiver that has already parked its waiter. receive either parks its waiter or, if the
 * sender already finished, wakes at once, and then takes the value. A receiver destroyed first
 * sets receiver_gone, so a later send returns false and drops its value.
 */
#pragma once
// A one-shot channel: one value sent from any thread to one awaiting task.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/async/task.h"
#include "platform/async/waiter.h"

namespace zavo::async {

namespace detail {

template <class T>
struct OneshotState {
    std::mutex mutex;
    std::optional<T> value;
    // Set once the sender has sent or been dropped; receive then wakes at once instead of parking.
    bool sender_done = false;
    // Set by the receiver's destructor; finish then keeps no value and wakes nobody.
    bool receiver_gone = false;
    std::shared_ptr<Waiter> waiter;
};

}  // namespace detail

// The sending half of a one-shot channel; send from any thread.
template <class T>
class OneshotSender {
public:
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            // The current channel is closed empty before this object takes the other one, so its
            // receiver wakes with nullopt instead of waiting for ever.
            finish(std::nullopt);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotSender() { finish(std::nullopt); }

    // False when already sent or the receiver is gone (the value is dropped).
    bool send(T value) { return finish(std::move(value)); }

private:
    bool finish(std::optional<T> value) {
        // Moving state_ out makes every later finish stop at the null check, so a send after a
        // send, or a destructor after a send, does nothing.
        auto state = std::move(state_);
        if (!state) return false;
        std::shared_ptr<detail::Waiter> waiter;
        const bool sending = value.has_value();
        {
            std::lock_guard lock(state->mutex);
            state->sender_done = true;
            if (state->receiver_gone) return false;
            state->value = std::move(value);
            waiter = std::move(state->waiter);
        }
        if (waiter) waiter->wake({});
        // Dropping the sender without a value still wakes the receiver, but it reports false.
        return sending;
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
public:
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
    ~OneshotReceiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        // Reset under the lock so the value is destroyed now, not when the sender's share of the
        // state goes away.
        state_->value.reset();
    }

    // The sent value, or nullopt when the sender was dropped without sending.
    Task<std::optional<T>> receive() {
        // A copy of the shared pointer keeps the state alive while the coroutine is suspended,
        // even if this receiver is moved or destroyed.
        auto state = state_;
        auto arrived = detail::suspend([state](std::shared_ptr<detail::Waiter> waiter) {
            {
                std::lock_guard lock(state->mutex);
                if (!state->sender_done) {
                    state->waiter = waiter;
                    return;
                }
            }
            // The sender has already finished, so no wake will ever come from it; the waiter is
            // woken here, outside the lock.
            waiter->wake({});
        });
        co_await std::move(arrived);
        std::lock_guard lock(state->mutex);
        // exchange leaves nullopt behind, so a second receive returns nullopt.
        co_return std::exchange(state->value, std::nullopt);
    }

private:
    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace zavo::async
