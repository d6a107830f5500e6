/*
 * Assembles the Bundle by calling each manifest builder once, in field order, and returns the
 * result.
 */
#include "manifest/config.h"

#include "manifest/csp.h"

namespace zavo::manifest {

Bundle build_bundle() {
    return Bundle{
        .identity = identity(),
        .csp = content_security_policy(),
        .capabilities = capabilities(),
        .permissions = permission_table(),
        .updater = updater_settings(),
    };
}

}  // namespace zavo::manifest
