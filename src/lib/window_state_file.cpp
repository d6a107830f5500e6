/*
 * Reads and writes the window-state file as one JSON object keyed by window label. Loading
 * tolerates damage: a failed read or a document that is not an object gives an empty map, and each
 * entry with a bad member is dropped on its own while the others are kept. Saving writes every
 * entry with a fixed key order and creates the parent directory first.
 */
#include "lib/window_state_file.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "core/json_read.h"
#include "platform/os/atomic_file.h"

namespace zavo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// The window-state file is ours and small; anything larger is not it.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// Leaves `out` untouched and returns false when the member is missing or json_read rejects it for
// Int.
template <class Int>
bool read_integer(const json& object, const char* key, Int& out) {
    auto value = json_read::integer_member<Int>(object, key);
    if (value) out = *value;
    return value.has_value();
}

bool read_bool(const json& object, const char* key, bool& out) {
    auto value = json_read::bool_member(object, key);
    if (value) out = *value;
    return value.has_value();
}

std::optional<WindowState> parse_state(const json& value) {
    if (!value.is_object()) return std::nullopt;
    WindowState s;
    // All ten members are required; && stops at the first failure, and the partly filled state is
    // thrown away.
    const bool ok = read_integer(value, "width", s.width) && read_integer(value, "height", s.height) &&
                    read_integer(value, "x", s.x) && read_integer(value, "y", s.y) &&
                    read_integer(value, "prev_x", s.prev_x) && read_integer(value, "prev_y", s.prev_y) &&
                    read_bool(value, "maximized", s.maximized) && read_bool(value, "visible", s.visible) &&
                    read_bool(value, "decorated", s.decorated) && read_bool(value, "fullscreen", s.fullscreen);
    if (!ok) return std::nullopt;
    return s;
}

ordered_json to_json(const WindowState& s) {
    // ordered_json keeps insertion order, so every entry is written with the keys in this order,
    // the same names that parse_state reads.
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

std::map<std::string, WindowState> load_window_states(const fs::path& file) {
    std::map<std::string, WindowState> states;
    auto bytes = os::read_file(file, kMaxFileBytes);
    // Any read failure gives the empty map, so the windows fall back to their default placement.
    if (!bytes) return states;
    const auto document = json_read::parse_document(bytes.value());
    if (!document || !document->is_object()) return states;
    for (const auto& [label, value] : document->items()) {
        if (auto state = parse_state(value)) states.emplace(label, *state);
    }
    return states;
}

Result<void> save_window_states(const fs::path& file, const std::map<std::string, WindowState>& states) {
    ordered_json document = ordered_json::object();
    // A std::map iterates in label order, and ordered_json keeps that order, so the entries are
    // written sorted by label.
    for (const auto& [label, state] : states) document[label] = to_json(state);

    // If the parent directory cannot be made, the error is returned and nothing is written.
    ZAVO_TRY(os::create_parent(file));
    return os::replace_file(file, document.dump(2));
}

}  // namespace zavo
