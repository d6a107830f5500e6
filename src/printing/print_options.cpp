// The strict reader of print_receipt's `options`.
#include <fmt/format.h>

#include "core/args.h"
#include "printing/job.h"

namespace zavo::printing {
namespace {

using nlohmann::json;

Result<std::optional<std::string>> optional_text(const json& value) {
    if (value.is_null()) return std::optional<std::string>();
    return std::optional<std::string>(ZAVO_TRY(read_string(value)));
}

// One member into the options; false for a name the options do not have.
Result<bool> read_member(const std::string& name, const json& value, PrintOptions& options) {
    if (name == "kind") {
        if (!value.is_null()) options.kind = ZAVO_TRY(config::read_kind(value));
    } else if (name == "jobKey") {
        options.jobKey = ZAVO_TRY(optional_text(value));
    } else if (name == "auto") {
        // null is not "false" here: the page either asks for auto-printing or says nothing.
        options.automatic = ZAVO_TRY(read_bool(value));
    } else if (name == "label") {
        options.label = ZAVO_TRY(optional_text(value));
    } else {
        return false;
    }
    return true;
}

}  // namespace

Result<PrintOptions> read_options(const json& value) {
    if (!value.is_object())
        return fail(fmt::format("invalid type: {}, expected struct PrintOptions", describe_json(value)));
    PrintOptions options;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!ZAVO_TRY(read_member(it.key(), it.value(), options)))
            return fail(fmt::format("unknown field `{}`, expected one of `kind`, `jobKey`, `auto`, `label`", it.key()));
    }
    return options;
}

}  // namespace zavo::printing
