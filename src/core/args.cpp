/*
 * Implements the argument reader's lookup and error texts, and the readers of plain JSON values.
 * Each reader checks the value's type through expect, whose reason names what was found by way of
 * describe_json. Args::wrap then puts the key and command in front of that reason.
 */
#include "core/args.h"

#include <fmt/format.h>

namespace zavo {

const nlohmann::json* Args::find(std::string_view key) const {
    // An arguments value that is no object has no keys, so every key reads as missing.
    if (!args_.is_object()) return nullptr;
    auto found = args_.find(std::string(key));
    return found == args_.end() ? nullptr : &*found;
}

std::string Args::error_text(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::string Args::missing(std::string_view key) const {
    // The reason repeats the command and key, so the full text names both twice.
    return error_text(key, fmt::format("command {} missing required key {}", command_, key));
}

std::string describe_json(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case nlohmann::json::value_t::string:
            // dump gives the quoted, escaped form, e.g. string "abc".
            return fmt::format("string {}", value.dump());
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.dump());
        case nlohmann::json::value_t::number_float:
            return fmt::format("floating point `{}`", value.dump());
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        // Binary and discarded values.
        default:
            return "value";
    }
}

namespace {
Result<void> expect(bool ok, const nlohmann::json& value, std::string_view expected) {
    if (ok) return {};
    return fail(fmt::format("invalid type: {}, expected {}", describe_json(value), expected));
}
}  // namespace

Result<std::string> read_string(const nlohmann::json& value) {
    ZAVO_TRY(expect(value.is_string(), value, "a string"));
    return value.get<std::string>();
}

Result<bool> read_bool(const nlohmann::json& value) {
    ZAVO_TRY(expect(value.is_boolean(), value, "a boolean"));
    return value.get<bool>();
}

Result<std::uint64_t> read_unsigned(const nlohmann::json& value, std::uint64_t max, std::string_view type_name) {
    // JSON texts give signed integers for small non-negative numbers too.
    ZAVO_TRY(expect(value.is_number_integer(), value, type_name));
    auto out_of_range = [&] {
        return fail(fmt::format("invalid value: integer `{}`, expected {}", value.dump(), type_name));
    };
    // A value stored signed is negative only here; e.g. -1 fails instead of wrapping to a huge
    // unsigned number.
    if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) return out_of_range();
    std::uint64_t number = value.get<std::uint64_t>();
    // E.g. 70000 against the u16 maximum 0xffff fails as "invalid value: integer `70000`, expected
    // u16".
    if (number > max) return out_of_range();
    return number;
}

Result<std::uint16_t> read_u16(const nlohmann::json& value) {
    // The cast cannot truncate, because read_unsigned already bounded the value to 0xffff.
    return std::uint16_t(ZAVO_TRY(read_unsigned(value, 0xffff, "u16")));
}

Result<std::uint32_t> read_u32(const nlohmann::json& value) {
    return std::uint32_t(ZAVO_TRY(read_unsigned(value, 0xffffffffu, "u32")));
}

}  // namespace zavo
