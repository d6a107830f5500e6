#pragma once
// Settings of the updater service, as the bundle carries them.
#include <string>
#include <vector>

namespace zavo::manifest {

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // manifest addresses ("latest.json")
    std::string pubkey;                  // Base64 minisign public key
    bool require_signed_version = true;  // trusted comment must name the version
};

UpdaterSettings updater_settings();

}  // namespace zavo::manifest
