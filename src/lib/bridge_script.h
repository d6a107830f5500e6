#pragma once
#include <string>

namespace zavo {

// The bridge script of window `main` (bridge_script.js), with the CRM and API
// origins of this build and the native info in place of its placeholders.
// native_info is a JSON object text; it becomes a JavaScript object literal.
// The script acts on the CRM origin only.
std::string bridge_script(const std::string& native_info);

}  // namespace zavo
