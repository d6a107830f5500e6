#pragma once
// The async runtime: worker threads running one io_context for the tasks,
// beside a separate pool for blocking work.
#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async/blocking_pool.h"
#include "platform/async/task.h"

namespace zavo::async {

// True on the threads that run a Runtime's io_context. Such a thread must
// never block on another thread (the main loop above all): every timer and
// task queued behind it would wait too. The blocking pool is not marked.
bool on_runtime_worker();

class Runtime {
public:
    // A till's load: a few commands, a print job and perhaps a scan or an
    // update at a time, all of them waiting on I/O nearly all the time. Two
    // workers keep one free while the other reads a receipt's raster.
    static constexpr unsigned kWorkers = 2;
    static constexpr unsigned kBlockingThreads = 8;

    // worker_threads 0: kWorkers. The blocking pool starts its threads
    // when work arrives, up to max_blocking_threads.
    explicit Runtime(unsigned worker_threads = kWorkers, unsigned max_blocking_threads = kBlockingThreads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The process's runtime, started on first use and never destroyed.
    static Runtime& instance();

    asio::any_io_executor executor() { return context_.get_executor(); }
    BlockingPool& blocking_pool() { return blocking_; }

    void spawn(Task<void> task) { spawn_on(executor(), std::move(task)); }

    // Runs `task` on the workers and waits for its result. Never call it
    // from a worker thread.
    template <class T>
    T block_on(Task<T> task) {
        if constexpr (std::is_void_v<T>) {
            asio::co_spawn(context_, std::move(task), asio::use_future).get();
        } else {
            return std::move(*asio::co_spawn(context_, detail::as_optional(std::move(task)), asio::use_future).get());
        }
    }

    // Stops the workers and the blocking pool and joins their threads.
    void shutdown();

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    BlockingPool blocking_;
    std::vector<std::thread> workers_;
    std::once_flag stopped_;
};

}  // namespace zavo::async
