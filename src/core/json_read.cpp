/*
 * Parses stored JSON without exceptions and looks up object members, giving null or nothing unless
 * the member has exactly the wanted type.
 */
#include "core/json_read.h"

namespace zavo::json_read {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::optional<nlohmann::json> parse_document(std::string_view bytes) {
    // Checked before parsing, since the library would otherwise accept the mark silently.
    if (bytes.starts_with(kByteOrderMark)) return std::nullopt;
    // With exceptions off, a parse error yields a discarded value instead of throwing.
    nlohmann::json document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return std::nullopt;
    return document;
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<bool> bool_member(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

const std::string* string_member(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    if (!value || !value->is_string()) return nullptr;
    // The pointer refers into object and stays valid only while object lives unchanged.
    return &value->get_ref<const std::string&>();
}

}  // namespace zavo::json_read
