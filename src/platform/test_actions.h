#pragma once
// Test builds only: named actions of the application that the end-to-end
// tests start through the test control socket (op "action"), for work no
// page can start yet, such as a render without a print job. Actions run and
// answer on the main thread.
#ifdef ZAVO_TEST_HOOKS

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/result.h"

namespace zavo::platform::test_actions {

using Action = std::function<Result<nlohmann::json>(const nlohmann::json& request)>;

inline std::map<std::string, Action>& registry() {
    static std::map<std::string, Action> actions;
    return actions;
}

inline void add(const std::string& name, Action action) { registry()[name] = std::move(action); }

inline Result<nlohmann::json> run(const std::string& name, const nlohmann::json& request) {
    auto found = registry().find(name);
    if (found == registry().end()) return fail("unknown action");
    return found->second(request);
}

}  // namespace zavo::platform::test_actions

#endif  // ZAVO_TEST_HOOKS
