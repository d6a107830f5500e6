/*
 * Serves the auto_print_note and auto_print_attempts commands over a shared, lock-guarded attempt
 * log. When the call arrives, auto_print_note strictly reads its "note" argument through
 * read_note; its body later checks the key and reason, cleans label and detail, and appends a
 * timestamped record under the lock through record_attempt. auto_print_attempts copies the log
 * under the lock and builds the JSON list only after releasing it.
 */
#include "attempts/attempt_commands.h"

#include <fmt/format.h>

#include "core/args.h"
#include "core/clock.h"
#include "journal/journal.h"

namespace zavo {
namespace {

using nlohmann::json;

Result<void> read_text(const json& value, std::string& out) {
    out = ZAVO_TRY(read_string(value));
    return {};
}

// Null leaves the optional empty; any other non-string value fails through read_text.
Result<void> read_optional_text(const json& value, std::optional<std::string>& out) {
    if (value.is_null()) return {};
    std::string text;
    ZAVO_TRY(read_text(value, text));
    out = std::move(text);
    return {};
}

// The reasons a page may give; the others are the print job's own.
bool page_reason(const std::string& reason) {
    return reason == "taken" || reason == "before_switch" || reason == "awaiting_payment" || reason == "server_error";
}

}  // namespace

Result<AutoPrintNote> read_note(const json& value) {
    if (!value.is_object())
        return fail(fmt::format("invalid type: {}, expected struct AutoPrintNote", describe_json(value)));
    AutoPrintNote note;
    bool has_key = false, has_reason = false;
    // Fields are read in document order and the first one that fails to read returns its error;
    // any name besides the four refuses the whole note.
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& name = it.key();
        if (name == "key") {
            ZAVO_TRY(read_text(it.value(), note.key));
            has_key = true;
        } else if (name == "reason") {
            ZAVO_TRY(read_text(it.value(), note.reason));
            has_reason = true;
        } else if (name == "label") {
            ZAVO_TRY(read_optional_text(it.value(), note.label));
        } else if (name == "detail") {
            ZAVO_TRY(read_optional_text(it.value(), note.detail));
        } else {
            return fail(fmt::format("unknown field `{}`, expected one of `key`, `label`, `reason`, `detail`", name));
        }
    }
    // A missing key is reported before a missing reason, while label and detail may be absent.
    if (!has_key) return fail("missing field `key`");
    if (!has_reason) return fail("missing field `reason`");
    return note;
}

void record_attempt(async::Guarded<Attempts>& log, const std::string& key, const std::string& label, Reason reason,
                    const std::string& detail) {
    // A poisoned log drops the record without a word.
    auto attempts = log.lock();
    if (!attempts) return;
    // The record, saved while the lock is held.
    (void)attempts->push(Attempt{clock::now_ms(), key, label, reason, detail});
}

namespace {

CommandResult note_attempt(async::Guarded<Attempts>& log, const AutoPrintNote& note) {
    // The key is tested before the reason.
    if (!journal::valid_key(note.key)) return fail("Invalid print job");
    // Only the four page reasons pass, so a page cannot record a reason that belongs to the print
    // job itself.
    if (!page_reason(note.reason)) return fail("Invalid reason");
    // Cleaned texts; a repeat or a lost save still answers null.
    const std::string label = note.label ? attempts::clean_label(*note.label) : std::string();
    const std::string detail = note.detail ? attempts::clean_detail(*note.detail) : std::string();
    record_attempt(log, note.key, label, *attempts::parse_reason(note.reason), detail);
    return nlohmann::ordered_json();
}

CommandResult list_attempts(async::Guarded<Attempts>& log) {
    // The list is copied so that the lock is held only for the copy, not while each entry is
    // turned into JSON.
    std::deque<Attempt> copy;
    {
        auto attempts = log.lock();
        // A lock that cannot be taken answers "Busy" rather than an empty list.
        if (!attempts) return fail("Busy");
        copy = attempts->list;
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Attempt& attempt : copy) list.push_back(attempts::to_json(attempt));
    return list;
}

}  // namespace

// Both closures capture log by reference, so the Guarded log must outlive the returned table.
CommandTable attempts::commands(async::Guarded<Attempts>& log) {
    return {
        // The gate comes after the argument.
        sync_command("auto_print_note", Gate::CrmOrLocal,
                     [&log](const platform::Call& call) -> Result<SyncBody> {
                         auto note =
                             ZAVO_TRY(Args("auto_print_note", call.args).required<AutoPrintNote>("note", read_note));
                         // The note read from the argument moves into the body, which runs later;
                         // only the log is shared by reference.
                         return SyncBody([&log, note = std::move(note)] { return note_attempt(log, note); });
                     }),
        sync_command("auto_print_attempts", Gate::Local,
                     [&log](const platform::Call&) -> Result<SyncBody> {
                         return SyncBody([&log] { return list_attempts(log); });
                     }),
    };
}

}  // namespace zavo
