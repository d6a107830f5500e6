#pragma once
// The pool for blocking work: the print service's programs, the interface
// list, HTTP transfers, unpacking an update. A till asks for it a few times
// an hour, so it keeps no thread while there is nothing to do: a thread
// starts when work arrives and no thread is idle (up to a limit; beyond it
// work waits its turn), and ends after it has been idle for a while.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zavo::async {

class BlockingPool {
public:
    static constexpr std::chrono::milliseconds kIdleLimit{30'000};

    explicit BlockingPool(unsigned max_threads, std::chrono::milliseconds idle_limit = kIdleLimit);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs `job` on a pool thread. After stop() the job is dropped unrun.
    template <class F>
    void post(F job) {
        enqueue(std::make_unique<Holder<F>>(std::move(job)));
    }

    // Drops the jobs that have not started, lets running ones end and waits
    // for every thread. Later posts are dropped.
    void stop();

    // Threads alive now, busy or idle.
    std::size_t threads() const;

private:
    struct Job {
        virtual ~Job() = default;
        virtual void run() = 0;
    };
    template <class F>
    struct Holder final : Job {
        explicit Holder(F f) : body(std::move(f)) {}
        void run() override { body(); }
        F body;
    };

    void enqueue(std::unique_ptr<Job> job);
    void serve();
    // Moves out the threads that have ended, to be joined without the lock.
    std::vector<std::thread> take_ended();

    const unsigned max_threads_;
    const std::chrono::milliseconds idle_limit_;
    mutable std::mutex mutex_;
    std::condition_variable work_or_stop_;
    std::deque<std::unique_ptr<Job>> queue_;
    std::list<std::thread> threads_;
    std::vector<std::thread::id> ended_;
    std::size_t idle_ = 0;
    bool stopped_ = false;
};

}  // namespace zavo::async
