#ifdef ZAVO_TEST_HOOKS

#include "platform/gtk/call_log.h"

#include <deque>
#include <map>

namespace zavo::platform::gtk::call_log {
namespace {

// Enough for one test's calls; older ones are dropped.
constexpr std::size_t kKeptPerWindow = 50;

std::map<std::string, std::deque<nlohmann::json>>& log() {
    static std::map<std::string, std::deque<nlohmann::json>> calls;
    return calls;
}

}  // namespace

void record(const std::string& label, const std::string& command, const nlohmann::json& args) {
    auto& calls = log()[label];
    calls.push_back({{"command", command}, {"args", args}});
    if (calls.size() > kKeptPerWindow) calls.pop_front();
}

nlohmann::json calls(const std::string& label) {
    nlohmann::json list = nlohmann::json::array();
    auto found = log().find(label);
    if (found != log().end())
        for (const auto& call : found->second) list.push_back(call);
    return list;
}

void clear() { log().clear(); }

}  // namespace zavo::platform::gtk::call_log

#endif  // ZAVO_TEST_HOOKS
