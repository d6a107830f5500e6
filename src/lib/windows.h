#pragma once
// Window operations of the shell.
namespace zavo {

// Shows, unminimizes and focuses window `main`; nothing when there is none.
void show_main();
// The same, posted to the main thread from anywhere.
void show_main_later();

}  // namespace zavo
