/*
 * Implements the gates from two facts of a call: whether its window is labelled main, and the
 * parsed URL of the sending page. An app page passes Local and CrmOrLocal in any window,
 * MainCrmOrLocal only in main, and never MainCrm.
 */
#include "core/gates.h"

#include <optional>
#include <string>

#include "core/policy.h"
#include "deployment.h"

namespace zavo::gates {
namespace {

Result<void> forbidden() { return fail(std::string(kForbidden)); }

bool in_main(const platform::Call& call) { return call.window->label() == deployment::kMainWindow; }

// The page that sent the call, never the window's current one. Page URLs are
// always absolute; one that does not parse is no page of ours.
Result<std::optional<url::Url>> page_of(const platform::Call& call) {
    if (call.page_url.empty()) return fail(std::string(platform::kNoPageUrl));
    return url::parse(call.page_url);
}

}  // namespace

bool is_app_page(const url::Url& page) {
    if (page.scheme == deployment::kScheme) return true;
    // An exact origin match: any port, or https, gives a different origin and fails.
    return page.origin() == "http://" + std::string(deployment::kLocalHost);
}

Result<void> local(const platform::Call& call) {
    auto page = ZAVO_TRY(page_of(call));
    // A page URL that did not parse leaves page empty and falls through to Forbidden.
    if (page && is_app_page(*page)) return {};
    return forbidden();
}

Result<void> crm_or_local(const platform::Call& call) {
    if (in_main(call)) {
        auto page = ZAVO_TRY(page_of(call));
        if (page && policy::is_crm(*page)) return {};
    }
    // A CRM page outside main, or another page in main, is still admitted when it is an app page.
    return local(call);
}

Result<void> main_crm(const platform::Call& call) {
    if (!in_main(call)) return forbidden();
    auto page = ZAVO_TRY(page_of(call));
    if (page && policy::is_crm(*page)) return {};
    return forbidden();
}

Result<void> check(Gate gate, const platform::Call& call) {
    switch (gate) {
        case Gate::Local:
            return local(call);
        case Gate::CrmOrLocal:
            return crm_or_local(call);
        case Gate::MainCrmOrLocal:
            ZAVO_TRY(crm_or_local(call));
            // An app page in any window but main is refused here.
            return in_main(call) ? Result<void>() : forbidden();
        case Gate::MainCrm:
            return main_crm(call);
    }
    // Reached only for a Gate value outside the four named ones.
    return forbidden();
}

}  // namespace zavo::gates
