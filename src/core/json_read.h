#pragma once
// Lenient readers of the JSON files the application keeps: a member read
// here is either exactly of the asked type (and range) or absent. Numbers
// with a fraction or an exponent are never integers here, whatever their
// value.
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zavo::json_read {

// The parsed document, or nothing. The JSON library skips a byte-order
// mark; the files' formats have none, so bytes that start with one do not
// parse.
std::optional<nlohmann::json> parse_document(std::string_view bytes);

// The member `key` of an object; null when `object` is no object or has none.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

std::optional<bool> bool_member(const nlohmann::json& object, std::string_view key);
const std::string* string_member(const nlohmann::json& object, std::string_view key);

// A JSON integer that fits Int.
template <class Int>
std::optional<Int> integer_member(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    if (!value || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
        return static_cast<Int>(number);
    }
    const auto number = value->get<std::int64_t>();
    if constexpr (std::numeric_limits<Int>::is_signed) {
        if (number < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
            number > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
            return std::nullopt;
        return static_cast<Int>(number);
    } else {
        return std::nullopt;  // negative
    }
}

}  // namespace zavo::json_read
