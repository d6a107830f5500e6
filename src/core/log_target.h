#pragma once
// The log target of the application's own lines. A subsystem that keeps
// lines of its own names a target below it ("zavo_crm_lib::config").
#include <string_view>

namespace zavo {

inline constexpr std::string_view kAppLogTarget = "zavo_crm_lib";

}  // namespace zavo
