#include "lib/commands.h"

#include "lib/gates.h"
#include "manifest/identity.h"

namespace zavo {

CommandResult get_app_version(const platform::Call& call) {
    ZAVO_TRY(gates::crm_or_local(*call.window));
    return nlohmann::json(manifest::identity().version);
}

CommandResult quit_app(const platform::Call& call) {
    ZAVO_TRY(gates::local(*call.window));
    platform::shell()->exit(0);
    return nlohmann::json();
}

}  // namespace zavo
