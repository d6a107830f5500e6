#include "platform/async/blocking_pool.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "platform/async/panic.h"

namespace zavo::async {

BlockingPool::BlockingPool(unsigned max_threads, std::chrono::milliseconds idle_limit)
    : max_threads_(std::max(1u, max_threads)), idle_limit_(idle_limit) {}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::enqueue(std::unique_ptr<Job> job) {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        queue_.push_back(std::move(job));
        ended = take_ended();
        // Every idle thread is already bound to a queued job: one more
        // thread, unless the limit is reached and the job waits its turn.
        if (idle_ < queue_.size() && threads_.size() < max_threads_) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                // Without any thread the job would wait for ever: the caller hears it.
                if (threads_.empty()) {
                    queue_.pop_back();
                    throw;
                }
            }
        } else {
            work_or_stop_.notify_one();
        }
    }
    for (std::thread& thread : ended) thread.join();
}

std::vector<std::thread> BlockingPool::take_ended() {
    std::vector<std::thread> ended;
    for (std::thread::id id : ended_) {
        auto found = std::find_if(threads_.begin(), threads_.end(), [id](const auto& t) { return t.get_id() == id; });
        ended.push_back(std::move(*found));
        threads_.erase(found);
    }
    ended_.clear();
    return ended;
}

void BlockingPool::serve() {
    pthread_setname_np(pthread_self(), "zavo-blocking");
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        const bool woken = work_or_stop_.wait_for(lock, idle_limit_, [this] { return stopped_ || !queue_.empty(); });
        --idle_;
        if (stopped_) return;  // stop() joins this thread
        if (!woken) {
            // Idle for the whole limit: end, and let the next post join us.
            ended_.push_back(std::this_thread::get_id());
            return;
        }
        std::unique_ptr<Job> job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // Jobs own their failures (run_blocking reports them); this keeps
        // the thread should one escape anyway.
        try {
            job->run();
        } catch (...) {
            report_task_panic(0, std::current_exception());
        }
        job.reset();
        lock.lock();
    }
}

void BlockingPool::stop() {
    std::deque<std::unique_ptr<Job>> dropped;
    std::list<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped.swap(queue_);
        threads.swap(threads_);
        ended_.clear();
    }
    work_or_stop_.notify_all();
    dropped.clear();
    for (std::thread& thread : threads) {
        // Called from a job: that thread cannot join itself.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size() - ended_.size();
}

}  // namespace zavo::async
