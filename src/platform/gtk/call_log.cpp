#ifdef ZAVO_TEST_HOOKS

#include "platform/gtk/call_log.h"

#include <algorithm>
#include <deque>
#include <map>
#include <tuple>

namespace zavo::platform::gtk::call_log {
namespace {

// Enough for one test's calls; older ones are dropped.
constexpr std::size_t kKeptPerWindow = 50;
// Windows come and go (a receipt window per receipt): the calls of the
// longest-known ones are dropped, so that a run of thousands of receipts
// does not grow the log.
constexpr std::size_t kKeptWindows = 32;

std::map<std::string, std::deque<nlohmann::json>>& log() {
    static std::map<std::string, std::deque<nlohmann::json>> calls;
    return calls;
}

// The labels in log(), the first-seen first.
std::deque<std::string>& seen() {
    static std::deque<std::string> labels;
    return labels;
}

// Refusals of one window by command, page and reason.
using Refusals = std::map<std::tuple<std::string, std::string, std::string>, std::uint64_t>;

std::map<std::string, Refusals>& refusals() {
    static std::map<std::string, Refusals> counts;
    return counts;
}

struct Resources {
    std::uint64_t loads = 0;
    std::size_t longest = 0;
};

std::map<std::string, Resources>& resource_log() {
    static std::map<std::string, Resources> seen;
    return seen;
}

}  // namespace

void record(const std::string& label, const std::string& command, const nlohmann::json& args) {
    if (!log().contains(label)) {
        seen().push_back(label);
        if (seen().size() > kKeptWindows) {
            log().erase(seen().front());
            seen().pop_front();
        }
    }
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

void clear() {
    log().clear();
    seen().clear();
    refusals().clear();
    resource_log().clear();
}

void resource(const std::string& label, std::size_t address_length) {
    // One entry per window label: a run of thousands of receipts would grow
    // it, but tests make a few.
    auto& entry = resource_log()[label];
    ++entry.loads;
    entry.longest = std::max(entry.longest, address_length);
}

nlohmann::json resources() {
    nlohmann::json all = nlohmann::json::object();
    for (const auto& [label, entry] : resource_log()) all[label] = {{"loads", entry.loads}, {"longest", entry.longest}};
    return all;
}

void refuse(const std::string& label, const std::string& command, const std::string& page_url,
            const std::string& reason) {
    // Counted, not listed: a page may send any number of them.
    ++refusals()[label][{command, page_url, reason}];
}

nlohmann::json refused(const std::string& label) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [key, count] : refusals()[label]) {
        const auto& [command, page, reason] = key;
        list.push_back({{"command", command}, {"page", page}, {"reason", reason}, {"count", count}});
    }
    return list;
}

}  // namespace zavo::platform::gtk::call_log

#endif  // ZAVO_TEST_HOOKS
