/*
 * Builds the Identity from the deployment constants for name, version and identifier, with package
 * name, description and empty authors fixed here.
 */
#include "manifest/identity.h"

#include "deployment.h"

namespace zavo::manifest {

Identity identity() {
    return Identity{
        .product_name = std::string(deployment::kProductName),
        .version = std::string(deployment::kVersion),
        .identifier = std::string(deployment::kIdentifier),
        .package_name = "zavo-crm",
        .description = "ZAVO CRM for partners on macOS and Windows",
        .authors = "",
    };
}

}  // namespace zavo::manifest
