#pragma once
// Reading a command's JSON arguments. A failure is the command bridge's
// argument-error text:
//   invalid args `KEY` for command `NAME`: REASON
// An optional argument given as null is the same as an absent one.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zavo {

// A reader turns one JSON value into T, or fails with the reader's reason.
template <class T>
using ArgReader = std::function<Result<T>(const nlohmann::json&)>;

class Args {
public:
    // Reads from `args` in place (it may be large); it must outlive this reader.
    Args(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}
    Args(std::string_view command, nlohmann::json&& args) = delete;

    template <class T>
    Result<T> required(std::string_view key, const ArgReader<T>& read) const {
        const nlohmann::json* value = find(key);
        if (!value) return fail(missing(key));
        return wrap(key, read(*value));
    }

    template <class T>
    Result<std::optional<T>> optional(std::string_view key, const ArgReader<T>& read) const {
        const nlohmann::json* value = find(key);
        if (!value || value->is_null()) return std::optional<T>();
        auto read_value = wrap(key, read(*value));
        if (!read_value) return fail(read_value.error());
        return std::optional<T>(std::move(read_value.value()));
    }

    std::string error_text(std::string_view key, std::string_view reason) const;

private:
    const nlohmann::json* find(std::string_view key) const;
    std::string missing(std::string_view key) const;
    template <class T>
    Result<T> wrap(std::string_view key, Result<T> read) const {
        if (read) return read;
        return fail(error_text(key, read.error()));
    }

    std::string command_;
    const nlohmann::json& args_;
};

// Readers of the plain JSON types, with reasons worded like a JSON reader's.
Result<std::string> read_string(const nlohmann::json& value);
Result<bool> read_bool(const nlohmann::json& value);
Result<std::uint64_t> read_unsigned(const nlohmann::json& value, std::uint64_t max, std::string_view type_name);
Result<std::uint16_t> read_u16(const nlohmann::json& value);
Result<std::uint32_t> read_u32(const nlohmann::json& value);

// How a JSON value is named in a reason: `string "abc"`, `integer 70000`, ...
std::string describe_json(const nlohmann::json& value);

}  // namespace zavo
