#pragma once
// The one shared state of the application, built by the setup hook: each
// subsystem's part, side by side. Each part that changes has its own lock.
// State only: the services that work on it are AppServices.
#include <string>

#include "attempts/attempts.h"
#include "config/config_state.h"
#include "journal/journal.h"
#include "platform/async/guarded.h"
#include "printing/printing_state.h"
#include "printing/render_state.h"
#include "update/service.h"

namespace zavo {

struct AppState {
    AppState(ConfigState::Init config_init, Journal journal_, std::string device_id_, Attempts attempts_)
        : config(std::move(config_init)),
          journal(std::move(journal_)),
          device_id(std::move(device_id_)),
          attempts(std::move(attempts_)) {}

    ConfigState config;
    async::Guarded<Journal> journal;
    const std::string device_id;
    async::Guarded<Attempts> attempts;
    printing::PrintingState printing;
    // The pending update and the check and installing flags.
    update::UpdateState update;
    printing::RenderState render;
};

}  // namespace zavo
