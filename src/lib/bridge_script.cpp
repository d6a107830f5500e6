#include "lib/bridge_script.h"

#include <nlohmann/json.hpp>

#include "deployment.h"

namespace zavo {
namespace {

constexpr std::string_view kPlaceholder = "__ZAVO_NATIVE__";

// Runs at document start in the top frame of every page of window `main`.
constexpr std::string_view kScript = R"JS((() => {
  if (window.location.origin !== __ZAVO_CRM_ORIGIN__) return;
  Object.defineProperty(window, 'zavoNative', { value: Object.freeze(__ZAVO_NATIVE__) });
})();
)JS";

void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string bridge_script(const std::string& native_info) {
    std::string script(kScript);
    replace_all(script, "__ZAVO_CRM_ORIGIN__", nlohmann::json(std::string(deployment::kCrmOrigin)).dump());
    replace_all(script, kPlaceholder, native_info);
    return script;
}

}  // namespace zavo
