/*
 * Keeps the saved size, position and window flags of each window, keyed by label, in a map loaded
 * from a JSON file in the configuration directory. set_directory loads the map. apply copies a
 * saved entry into a window's options before the window is created. track holds a weak reference
 * to a window, capture copies that window's current geometry into the map, and save_at_exit
 * captures once more and then writes the map. Until set_directory has run, file_ is empty and
 * nothing is saved.
 */
#include "lib/window_state_service.h"

#include "deployment.h"

namespace zavo {

void WindowStateService::set_directory(const std::filesystem::path& config_dir) {
    file_ = config_dir / ".window-state.json";
    states_ = load_window_states(*file_);
}

bool window_state_filter(std::string_view label) { return label == deployment::kMainWindow; }

bool position_on_monitor(int x, int y, const std::vector<platform::Rect>& monitors) {
    for (const auto& m : monitors)
        if (x >= m.x && y >= m.y && x < m.x + m.width && y < m.y + m.height) return true;
    return false;
}

void WindowStateService::apply(platform::WindowOptions& options, const std::vector<platform::Rect>& monitors,
                               double scale) {
    if (!window_state_filter(options.label)) return;
    auto saved = states_.find(options.label);
    if (saved == states_.end()) return;
    const WindowState& state = saved->second;
    // A zero or negative scale would divide by zero or flip the sign, so it is treated as 1.
    if (scale <= 0) scale = 1;
    if (state.width > 0 && state.height > 0)
        options.inner_size = platform::Size{double(int(state.width / scale)), double(int(state.height / scale))};
    if (position_on_monitor(state.x, state.y, monitors)) options.position = platform::Point{state.x, state.y};
}

void WindowStateService::track(platform::WindowPtr window) { tracked_ = window; }

void WindowStateService::capture() {
    auto window = tracked_.lock();
    if (!window || window->destroyed()) return;
    auto geometry = window->geometry();
    if (!geometry) return;
    const platform::WindowGeometry& g = geometry.value();
    WindowState& state = states_[window->label()];
    // While the window is maximized or full screen, only the flags below change, so the last
    // normal geometry is kept. The first capture of a label (width still 0) takes the geometry
    // anyway, so an entry never stays sizeless.
    if ((!g.maximized && !g.fullscreen) || state.width == 0) {
        // The size to come back to is the normal one, not the maximized one.
        state.width = std::uint32_t(g.width * g.scale);
        state.height = std::uint32_t(g.height * g.scale);
        state.prev_x = state.x;
        state.prev_y = state.y;
        state.x = g.x;
        state.y = g.y;
    }
    state.maximized = g.maximized;
    state.fullscreen = g.fullscreen;
    state.visible = g.visible;
    state.decorated = g.decorated;
}

void WindowStateService::save_at_exit() {
    capture();
    // A map that is still empty is not written, so no file appears for a window that was never
    // captured.
    if (!file_ || states_.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(file_->parent_path(), ignored);
    (void)save_window_states(*file_, states_);
}

}  // namespace zavo
