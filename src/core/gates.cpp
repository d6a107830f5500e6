#include "core/gates.h"

#include <string>

#include "core/policy.h"
#include "deployment.h"

namespace zavo::gates {
namespace {

Result<void> forbidden() { return fail(std::string(kForbidden)); }

bool in_main(const platform::Window& caller) { return caller.label() == deployment::kMainWindow; }

// The web view's URL is always absolute; one that does not parse is no page
// of ours.
Result<std::optional<url::Url>> page_of(const platform::Window& caller) {
    return url::parse(ZAVO_TRY(caller.url()));
}

}  // namespace

bool is_app_page(const url::Url& page) {
    if (page.scheme == deployment::kScheme) return true;
    return page.origin() == "http://" + std::string(deployment::kLocalHost);
}

Result<void> local(const platform::Window& caller) {
    auto page = ZAVO_TRY(page_of(caller));
    if (page && is_app_page(*page)) return {};
    return forbidden();
}

Result<void> crm_or_local(const platform::Window& caller) {
    if (in_main(caller)) {
        auto page = ZAVO_TRY(page_of(caller));
        if (page && policy::is_crm(*page)) return {};
    }
    return local(caller);
}

Result<void> main_crm(const platform::Window& caller) {
    if (!in_main(caller)) return forbidden();
    auto page = ZAVO_TRY(page_of(caller));
    if (page && policy::is_crm(*page)) return {};
    return forbidden();
}

Result<void> check(Gate gate, const platform::Window& caller) {
    switch (gate) {
        case Gate::Local:
            return local(caller);
        case Gate::CrmOrLocal:
            return crm_or_local(caller);
        case Gate::MainCrmOrLocal:
            ZAVO_TRY(crm_or_local(caller));
            return in_main(caller) ? Result<void>() : forbidden();
        case Gate::MainCrm:
            return main_crm(caller);
    }
    return forbidden();
}

}  // namespace zavo::gates
