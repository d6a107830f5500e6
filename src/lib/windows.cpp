#include "lib/windows.h"

#include "platform/shell.h"

namespace zavo {

void show_main() {
    platform::Shell* shell = platform::shell();
    if (!shell) return;
    platform::WindowPtr main = shell->window("main");
    if (!main) return;
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
}

void show_main_later() {
    if (platform::Shell* shell = platform::shell()) shell->post(show_main);
}

}  // namespace zavo
