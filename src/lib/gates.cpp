#include "lib/gates.h"

#include <string>

#include "deployment.h"
#include "lib/policy.h"

namespace zavo::gates {
namespace {

// The web view's URL is always absolute; one that does not parse is no page
// of ours.
std::optional<url::Url> parse_page(const std::string& text) { return url::parse(text); }

}  // namespace

bool is_app_page(const url::Url& page) {
    if (page.scheme == deployment::kScheme) return true;
    return page.origin() == "http://" + std::string(deployment::kLocalHost);
}

Result<void> local(const platform::Window& caller) {
    auto current = caller.url();
    if (!current) return fail(current.error());
    auto page = parse_page(current.value());
    if (page && is_app_page(*page)) return {};
    return fail(std::string(kForbidden));
}

Result<void> crm_or_local(const platform::Window& caller) {
    if (caller.label() == "main") {
        auto current = caller.url();
        if (!current) return fail(current.error());
        auto page = parse_page(current.value());
        if (page && policy::is_crm(*page)) return {};
    }
    return local(caller);
}

}  // namespace zavo::gates
