#pragma once
// The attempts commands: the CRM page's notes why an order was not
// auto-printed, and the list of recent attempts for the settings screen.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "attempts/attempts.h"
#include "core/command.h"
#include "platform/async/guarded.h"

namespace zavo {

// The argument `note` of auto_print_note.
struct AutoPrintNote {
    std::string key;
    std::optional<std::string> label;
    std::string reason;  // plain text, tested by the command
    std::optional<std::string> detail;
};

// The strict reader: an object with `key` and `reason` strings, optional
// `label` and `detail` strings (null is absent), and no other member.
Result<AutoPrintNote> read_note(const nlohmann::json& value);

// Adds a record to the log and saves it; a poisoned lock drops the record
// silently. Key, label and detail are already checked and cleaned.
void record_attempt(async::Guarded<Attempts>& log, const std::string& key, const std::string& label, Reason reason,
                    const std::string& detail);

namespace attempts {

// The rows of auto_print_note and auto_print_attempts; `log` outlives them.
CommandTable commands(async::Guarded<Attempts>& log);

}  // namespace attempts

}  // namespace zavo
