#pragma once
#include <string>

namespace zavo {

// The bridge script of window `main`, with the native info in place of its
// placeholder. It acts on the CRM origin only.
std::string bridge_script(const std::string& native_info);

}  // namespace zavo
