#pragma once
// What the self-update needs of the application that runs it. The updater
// works on the runtime and the blocking pool; the restart belongs to the
// main loop.
#include <functional>

namespace zavo::update {

class UpdateHost {
public:
    virtual ~UpdateHost() = default;
    // Runs `work` on the main loop, later; callable from any thread.
    virtual void post(std::function<void()> work) = 0;
    // On the main loop: ends the run loop so that the program starts again
    // once it has exited.
    virtual void request_restart() = 0;
};

}  // namespace zavo::update
