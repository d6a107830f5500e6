#pragma once
// Commands that move window `main` between the start page and the CRM, and
// that hand links to the system browser.
#include "lib/dispatch.h"
#include "lib/navigation.h"

namespace zavo {

// Probes the CRM's "/auth" and, on a 2xx answer, moves the calling window to
// the CRM root.
Task<CommandResult> open_crm(platform::Call call);
// Sends window `main` back to the start page.
CommandResult open_offline(const platform::Call& call);
// Opens the support chat, or the official channel when `channel` is true.
CommandResult open_support(const platform::Call& call);
// Opens the CRM's browser sign-in page in the system browser.
CommandResult open_external(const platform::Call& call);

// The same two bodies with the opener given.
CommandResult open_support_with(const platform::Call& call, const Opener& open_url);
CommandResult open_external_with(const platform::Call& call, const Opener& open_url);

}  // namespace zavo
