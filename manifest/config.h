#pragma once
// The built-in configuration bundle: constant data fixed at build time that
// the shell takes at start. Nothing in it is read from disk or changes later.
#include <string>
#include <vector>

#include "manifest/identity.h"
#include "manifest/permissions.h"
#include "manifest/updater.h"

namespace zavo::manifest {

struct Bundle {
    Identity identity;
    std::string csp;                           // with both script hashes
    std::vector<Capability> capabilities;      // local, crm, receipt
    std::vector<PermissionEntry> permissions;  // the capabilities resolved
    UpdaterSettings updater;
};

Bundle build_bundle();

}  // namespace zavo::manifest
