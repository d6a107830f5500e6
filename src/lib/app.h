#pragma once

namespace zavo {

// The application's entry: starts everything and returns the exit status
// once the run loop has ended.
int run();

}  // namespace zavo
