#pragma once
// The window-state file ".window-state.json": per window label, the size,
// position and flags of the window when the application last exited.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zavo {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

struct WindowState {
    std::uint32_t width = 0;  // inner size, physical pixels
    std::uint32_t height = 0;
    std::int32_t x = 0;  // outer position
    std::int32_t y = 0;
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = false;
    bool decorated = false;
    bool fullscreen = false;

    bool operator==(const WindowState&) const = default;
};

// Missing or malformed file: empty. An entry with a missing or out-of-range
// member is left out.
std::map<std::string, WindowState> load_window_states(const std::filesystem::path& file);

// Writes the states as a JSON object with two-space indentation, replacing
// the file atomically (a ".tmp" sibling, flushed to disk, then renamed).
Result<void> save_window_states(const std::filesystem::path& file, const std::map<std::string, WindowState>& states);

}  // namespace zavo
