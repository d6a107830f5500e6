#include "platform/async/runtime.h"

#include <pthread.h>

#include <exception>

#include "platform/async/panic.h"

namespace zavo::async {
namespace {
thread_local bool t_runtime_worker = false;
}  // namespace

bool on_runtime_worker() { return t_runtime_worker; }

Runtime::Runtime(unsigned worker_threads, unsigned max_blocking_threads)
    : work_(asio::make_work_guard(context_)), blocking_(max_blocking_threads) {
    if (worker_threads == 0) worker_threads = kWorkers;
    workers_.reserve(worker_threads);
    for (unsigned i = 0; i < worker_threads; ++i) {
        workers_.emplace_back([this] {
            t_runtime_worker = true;
            pthread_setname_np(pthread_self(), "zavo-worker");
            // Task failures are caught at each task's top; this keeps a
            // worker alive should anything else escape a handler.
            for (;;) {
                try {
                    context_.run();
                    return;
                } catch (...) {
                    report_task_panic(0, std::current_exception());
                }
            }
        });
    }
}

Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::instance() {
    static Runtime* runtime = new Runtime();
    return *runtime;
}

void Runtime::shutdown() {
    std::call_once(stopped_, [this] {
        work_.reset();
        context_.stop();
        for (auto& worker : workers_) {
            if (!worker.joinable()) continue;
            // Called from a task: that worker cannot join itself.
            if (worker.get_id() == std::this_thread::get_id()) {
                worker.detach();
            } else {
                worker.join();
            }
        }
        blocking_.stop();
    });
}

}  // namespace zavo::async
