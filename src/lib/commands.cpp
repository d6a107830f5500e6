/*
 * Answers get_app_version with the manifest version once the caller passes the CRM-or-local gate.
 */
#include "lib/commands.h"

#include "lib/gates.h"
#include "manifest/identity.h"

namespace zavo {

CommandResult get_app_version(const platform::Call& call) {
    ZAVO_TRY(gates::crm_or_local(*call.window));
    return nlohmann::ordered_json(manifest::identity().version);
}

}  // namespace zavo
