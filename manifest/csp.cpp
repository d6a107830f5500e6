#include "manifest/csp.h"

#include <string_view>
#include <utility>
#include <vector>

#include "deployment.h"
#include "manifest/assets.h"

namespace zavo::manifest {
namespace {

// Origin of the command bridge's HTTP fallback, next to its "ipc:" scheme.
constexpr std::string_view kIpcHttpOrigin = "http://ipc.localhost";

struct Directive {
    std::string_view name;
    std::vector<std::string> sources;
};

std::vector<Directive> directives() {
    const std::string crm(deployment::kCrmOrigin);
    const std::string api(deployment::kApiOrigin);
    return {
        {"default-src", {"'self'"}},
        {"script-src", {"'self'", std::string(receipt_script_hash()), std::string(index_script_hash())}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        // blob: for the receipt renderer, which hands inlined pictures to
        // the page as blob addresses (see web/src/receipt.js).
        {"img-src", {"'self'", "data:", "blob:", crm, api}},
        {"connect-src", {"ipc:", std::string(kIpcHttpOrigin), crm, api}},
        {"font-src", {"'self'"}},
        {"object-src", {"'none'"}},
        {"base-uri", {"'none'"}},
        {"frame-src", {"'none'"}},
    };
}

}  // namespace

std::string content_security_policy() {
    std::string policy;
    for (const Directive& directive : directives()) {
        if (!policy.empty()) policy += "; ";
        policy += directive.name;
        for (const std::string& source : directive.sources) {
            policy += ' ';
            policy += source;
        }
    }
    return policy;
}

}  // namespace zavo::manifest
