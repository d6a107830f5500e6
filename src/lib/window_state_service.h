#pragma once
// Window-state persistence: the size and position of window `main` are
// written to ".window-state.json" at exit and applied when it is created.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "lib/window_state_file.h"
#include "platform/shell.h"

namespace zavo {

class WindowStateService {
public:
    // Setup tells where the configuration directory is; before that nothing
    // is read or written.
    void set_directory(const std::filesystem::path& config_dir);

    // Puts the saved size, and the position when it lies on a connected
    // monitor, into the options of a window the filter accepts, before the
    // window is made: a window that is already shown keeps its first size
    // once it is maximized, and would come back to that one, not the saved
    // one. `scale` turns the saved physical pixels into logical ones.
    void apply(platform::WindowOptions& options, const std::vector<platform::Rect>& monitors, double scale);

    // Remembers the window's state now (before it closes), and reads it again
    // at exit while it still exists.
    void track(platform::WindowPtr window);
    void capture();

    void save_at_exit();

private:
    std::optional<std::filesystem::path> file_;
    std::map<std::string, WindowState> states_;
    std::weak_ptr<platform::Window> tracked_;
};

// Only window `main` has its state kept.
bool window_state_filter(std::string_view label);

// Whether a saved position lies on one of the monitors.
bool position_on_monitor(int x, int y, const std::vector<platform::Rect>& monitors);

}  // namespace zavo
