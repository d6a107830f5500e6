/*
 * Builds the CRM locale script by formatting a JavaScript template with two JSON-encoded string
 * literals: the CRM origin and the chosen locale.
 */
#include "config/crm_locale_script.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "deployment.h"

namespace zavo {

std::string crm_locale_script(std::string_view locale) {
    // Any other value, the empty string included, falls back to "ru".
    const std::string_view chosen = locale == "am" || locale == "en" ? locale : "ru";
    // Both values are embedded as JSON string literals, which are valid
    // JavaScript string literals.
    const std::string origin = nlohmann::json(std::string(deployment::kCrmOrigin)).dump();
    const std::string value = nlohmann::json(std::string(chosen)).dump();
    // Doubled braces are literal braces for fmt; {0} is the origin and {1} the locale.
    return fmt::format(R"JS((() => {{
  if (window.location.origin !== {0}) return;
  const locale = {1};
  try {{
    window.localStorage.setItem('crm-locale', locale);
  }} catch (_) {{
    return;
  }}
  window.dispatchEvent(new StorageEvent('storage', {{ key: 'crm-locale', newValue: locale }}));
}})();)JS",
                       origin, value);
}

}  // namespace zavo
