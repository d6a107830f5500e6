#include "manifest/updater.h"

#include "deployment.h"

namespace zavo::manifest {
namespace {

// Folder on the API origin that holds the manifest of desktop builds.
constexpr std::string_view kDesktopFolder = "desktop";

}  // namespace

UpdaterSettings updater_settings() {
    std::string endpoint(deployment::kApiOrigin);
    endpoint += "/downloads/";
    endpoint += kDesktopFolder;
    endpoint += "/latest.json";
    return UpdaterSettings{
        .endpoints = {endpoint},
        .pubkey = std::string(deployment::kUpdaterPubkey),
        .require_signed_version = true,
    };
}

}  // namespace zavo::manifest
