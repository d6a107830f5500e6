// The attempts log and its file "auto-print-attempts.json".
#include "attempts/attempts.h"

#include <array>

#include "core/json_read.h"
#include "platform/codec/utf8.h"
#include "platform/log.h"
#include "platform/os/atomic_file.h"

namespace zavo {
namespace attempts {
namespace {

using nlohmann::json;

struct ReasonInfo {
    Reason reason;
    std::string_view text;
    std::string_view name;
};

constexpr std::array<ReasonInfo, 9> kReasons = {{
    {Reason::Printed, "printed", "Printed"},
    {Reason::Skipped, "skipped", "Skipped"},
    {Reason::Failed, "failed", "Failed"},
    {Reason::Off, "off", "Off"},
    {Reason::NoPrinter, "no_printer", "NoPrinter"},
    {Reason::Taken, "taken", "Taken"},
    {Reason::BeforeSwitch, "before_switch", "BeforeSwitch"},
    {Reason::AwaitingPayment, "awaiting_payment", "AwaitingPayment"},
    {Reason::ServerError, "server_error", "ServerError"},
}};

const ReasonInfo& info(Reason reason) { return kReasons.at(static_cast<std::size_t>(reason)); }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

using json_read::string_member;

// One record of the file: all five members with their exact types.
std::optional<Attempt> read_record(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto at = json_read::integer_member<std::uint64_t>(value, "at");
    const std::string* key = string_member(value, "key");
    const std::string* label = string_member(value, "label");
    const std::string* reason = string_member(value, "reason");
    const std::string* detail = string_member(value, "detail");
    if (!at || !key || !label || !reason || !detail) return std::nullopt;
    auto parsed = parse_reason(*reason);
    if (!parsed) return std::nullopt;
    return Attempt{*at, *key, *label, *parsed, *detail};
}

}  // namespace

std::string_view reason_text(Reason reason) { return info(reason).text; }
std::string_view reason_name(Reason reason) { return info(reason).name; }

std::optional<Reason> parse_reason(std::string_view text) {
    for (const ReasonInfo& entry : kReasons)
        if (entry.text == text) return entry.reason;
    return std::nullopt;
}

std::string clean_label(std::string_view text) {
    // Kept characters are ASCII, and ASCII bytes never occur inside a
    // multi-byte character, so a byte walk sees exactly the kept characters.
    std::string out;
    for (char c : text) {
        if (out.size() == kMaxLabelChars) break;
        const bool keep =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '#';
        if (keep) out += c;
    }
    return out;
}

std::string clean_detail(std::string_view text) {
    // Control characters as spaces, the first 160 characters.
    std::string cut;
    std::size_t pos = 0;
    for (std::size_t chars = 0; pos < text.size() && chars < kMaxDetailChars; ++chars) {
        const char32_t c = codec::utf8_next(text, pos);
        codec::utf8_append(cut, is_control(c) ? U' ' : c);
    }
    // White space off both ends of the cut.
    return std::string(codec::utf8_trim(cut));
}

std::deque<Attempt> parse_list(std::string_view bytes) {
    const auto document = json_read::parse_document(bytes);
    if (!document || !document->is_array()) return {};
    std::deque<Attempt> list;
    for (const json& element : *document) {
        auto record = read_record(element);
        if (!record) return {};  // one bad record: the whole file is unreadable
        if (list.size() < kMaxRecords) list.push_back(std::move(*record));
    }
    return list;
}

nlohmann::ordered_json to_json(const Attempt& a) {
    return nlohmann::ordered_json{
        {"at", a.at}, {"key", a.key}, {"label", a.label}, {"reason", reason_text(a.reason)}, {"detail", a.detail}};
}

std::string serialize(const std::deque<Attempt>& list) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const Attempt& attempt : list) array.push_back(to_json(attempt));
    return array.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace attempts

Attempts Attempts::load(const std::filesystem::path& path) {
    Attempts out{path, {}};
    if (auto bytes = os::read_file(path, attempts::kMaxFileBytes)) out.list = attempts::parse_list(bytes.value());
    return out;
}

bool Attempts::push(Attempt attempt) {
    // A repeat of any stored record (key, reason and detail) is dropped.
    for (const Attempt& stored : list) {
        if (stored.key == attempt.key && stored.reason == attempt.reason && stored.detail == attempt.detail)
            return false;
    }
    // The record goes to the log file.
    log::info(attempts::kTarget, "auto-print {} {}: {} {}", attempt.key, attempt.label,
              attempts::reason_name(attempt.reason), attempt.detail);
    // Newest first, at most 30.
    list.push_front(std::move(attempt));
    while (list.size() > attempts::kMaxRecords) list.pop_back();
    // The whole list through "auto-print-attempts.tmp"; a failure keeps
    // the record in memory for the next save.
    Result<void> saved = os::create_parent(path);
    if (saved) saved = os::replace_file(path, attempts::serialize(list));
    if (!saved) log::warn(attempts::kTarget, "auto-print journal not saved: {}", saved.error());
    return true;
}

}  // namespace zavo
