/*
 * Fills the bridge script's placeholders with this build's origins, quoted as JavaScript strings,
 * and with the native info text as given.
 */
#include "lib/bridge_script.h"

#include <nlohmann/json.hpp>

#include "bridge_script_source.h"
#include "deployment.h"

namespace zavo {
namespace {

constexpr std::string_view kNativePlaceholder = "__ZAVO_NATIVE__";
constexpr std::string_view kCrmOriginPlaceholder = "__ZAVO_CRM_ORIGIN__";
constexpr std::string_view kApiOriginPlaceholder = "__ZAVO_API_ORIGIN__";

void replace_all(std::string& text, std::string_view from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the placeholder
    // is not replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A JSON string is also a JavaScript string literal.
std::string js_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

std::string bridge_script(const std::string& native_info) {
    std::string script(kBridgeScriptSource);
    replace_all(script, kCrmOriginPlaceholder, js_string(deployment::kCrmOrigin));
    replace_all(script, kApiOriginPlaceholder, js_string(deployment::kApiOrigin));
    // Native info is replaced last, so any origin placeholders inside it stay as written.
    replace_all(script, kNativePlaceholder, native_info);
    return script;
}

}  // namespace zavo
