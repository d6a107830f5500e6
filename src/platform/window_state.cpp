/*
 * Reads and writes a JSON object that maps each window label to that window's size, position and
 * flags. load_window_states parses the file without throwing and keeps only the entries whose ten
 * fields are all present and of the right type. save_window_states writes every entry in the map's
 * sorted label order, indented by two spaces. It first creates the parent directory and then hands
 * the text to platform::replace_file.
 */
#include "platform/window_state.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <optional>

#include "platform/atomic_file.h"

namespace zavo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// Fails when the key is missing, holds a non-integer or holds a value outside Int's range, and
// leaves out untouched in each of those cases. Unsigned JSON numbers are checked against max only.
// For a 16-bit Int, 40000 fails and -5 passes.
template <class Int>
bool read_integer(const json& object, const char* key, Int& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return false;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return false;
        out = static_cast<Int>(value);
        return true;
    }
    const auto value = it->get<std::int64_t>();
    if (value < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        value > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
        return false;
    }
    out = static_cast<Int>(value);
    return true;
}

// Accepts only a JSON boolean, so 0, 1 and "true" all fail.
bool read_bool(const json& object, const char* key, bool& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

// All ten fields are required. One missing or mistyped field drops the whole entry, and no entry
// is ever partly filled.
std::optional<WindowState> parse_state(const json& value) {
    if (!value.is_object()) return std::nullopt;
    WindowState s;
    const bool ok = read_integer(value, "width", s.width) && read_integer(value, "height", s.height) &&
                    read_integer(value, "x", s.x) && read_integer(value, "y", s.y) &&
                    read_integer(value, "prev_x", s.prev_x) && read_integer(value, "prev_y", s.prev_y) &&
                    read_bool(value, "maximized", s.maximized) && read_bool(value, "visible", s.visible) &&
                    read_bool(value, "decorated", s.decorated) && read_bool(value, "fullscreen", s.fullscreen);
    if (!ok) return std::nullopt;
    return s;
}

// ordered_json keeps the keys in insertion order, so the file lists the fields in the same order
// every time.
ordered_json to_json(const WindowState& s) {
    ordered_json out = ordered_json::object();
    out["width"] = s.width;
    out["height"] = s.height;
    out["x"] = s.x;
    out["y"] = s.y;
    out["prev_x"] = s.prev_x;
    out["prev_y"] = s.prev_y;
    out["maximized"] = s.maximized;
    out["visible"] = s.visible;
    out["decorated"] = s.decorated;
    out["fullscreen"] = s.fullscreen;
    return out;
}

}  // namespace

// A missing or unreadable file, or text that does not parse, gives an empty map. With exceptions
// off a parse error yields a discarded value, which is not an object.
std::map<std::string, WindowState> load_window_states(const fs::path& file) {
    std::map<std::string, WindowState> states;
    std::ifstream in(file, std::ios::binary);
    if (!in) return states;
    const json document = json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return states;
    for (const auto& [label, value] : document.items()) {
        if (auto state = parse_state(value)) states.emplace(label, *state);
    }
    return states;
}

// Labels come out in std::map order, so saving the same states twice gives identical text.
Result<void> save_window_states(const fs::path& file, const std::map<std::string, WindowState>& states) {
    ordered_json document = ordered_json::object();
    for (const auto& [label, state] : states) document[label] = to_json(state);

    ZAVO_TRY(platform::create_parent(file));
    return platform::replace_file(file, document.dump(2));
}


}  // namespace zavo
