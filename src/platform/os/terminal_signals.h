#pragma once
// The signals a terminal sends to its whole foreground process group: Ctrl+C
// (SIGINT) and the hang-up of a terminal that closes (SIGHUP). The web
// engine's processes are our children, in our group, so they get them too,
// and would die of them before this process has ended them in order: the
// application would see its pages crash on the way out.

namespace zavo::os {

// Blocks the terminal's signals in the calling thread. A process started
// from it keeps them blocked, since a signal mask survives exec (the web
// engine's launcher gives the signals their default handling back, but
// leaves the mask): there they stay pending and are never acted on. This
// process still gets them, in its other threads, which do not block them,
// and handles them there. Call on the thread that creates the web views,
// before it does, once other threads run.
void keep_terminal_signals_from_children();

}  // namespace zavo::os
