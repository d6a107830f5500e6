#pragma once
// The services the commands and tasks run on, built by setup over the shell
// and AppState: print jobs with their receipt renderer, and the self-update
// with the shell as its host.
#include "lib/app_state.h"
#include "platform/shell.h"
#include "printing/job.h"
#include "update/host.h"
#include "update/self_update.h"

namespace zavo {

// The self-update's host: the shell's main loop and its restart.
class ShellUpdateHost final : public update::UpdateHost {
public:
    explicit ShellUpdateHost(platform::Shell& shell) : shell_(shell) {}

    void post(std::function<void()> work) override;
    void request_restart() override;

private:
    platform::Shell& shell_;
};

struct AppServices {
    // The shell and the state outlive the services.
    AppServices(platform::Shell& shell, AppState& state);

    printing::PrintServices print;
    ShellUpdateHost update_host;
    update::SelfUpdate update;
};

}  // namespace zavo
