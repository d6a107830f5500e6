#pragma once
// The one shared state of the application, built by the setup hook: each
// subsystem's part, side by side. Each part that changes has its own lock.
#include <memory>
#include <string>

#include "attempts/attempts.h"
#include "config/config_state.h"
#include "journal/journal.h"
#include "lib/updates.h"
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
    // The pending update and the check flag, and the updater working on them.
    update::UpdateState update;
    std::unique_ptr<Updates> updates;
    printing::RenderState render;
};

}  // namespace zavo
