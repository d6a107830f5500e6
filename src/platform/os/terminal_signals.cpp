/*
 * Blocks SIGINT and SIGHUP in the calling thread's mask, which threads and processes it later
 * starts inherit.
 */
#include "platform/os/terminal_signals.h"

#include <signal.h>

namespace zavo::os {

void keep_terminal_signals_from_children() {
    sigset_t terminal;
    sigemptyset(&terminal);
    sigaddset(&terminal, SIGINT);
    sigaddset(&terminal, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &terminal, nullptr);
}

}  // namespace zavo::os
