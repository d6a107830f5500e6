#pragma once
// The one shared state of the application, built by the setup hook. Each
// field that changes has its own lock; the print-job count and the
// update-check flag are atomics.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "attempts/attempts.h"
#include "config/config.h"
#include "journal/journal.h"
#include "platform/guarded.h"
#include "platform/result.h"
#include "platform/runtime.h"
#include "printing/pending_receipt.h"
#include "update/update_record.h"

namespace zavo {

struct AppState {
    std::filesystem::path config_path;
    Guarded<Config> config;
    AsyncMutex print_lock;
    Guarded<std::optional<PendingReceipt>> pending_receipt;
    Guarded<std::unordered_map<std::string, std::shared_ptr<AsyncMutex>>> printer_locks;
    Guarded<Journal> journal;
    Guarded<std::unordered_set<std::string>> in_flight;
    const std::string device_id;
    Guarded<std::optional<UpdateRecord>> pending_update;
    Guarded<std::string> last_printer;
    Guarded<Attempts> attempts;

    std::atomic<std::size_t> active_print_jobs{0};
    std::atomic<bool> update_check_running{false};

    AppState(std::filesystem::path config_path, Config config, Journal journal, std::string device_id,
             std::string last_printer, Attempts attempts);
};

// The managed state: null until the setup hook has built it.
AppState* app_state();
void manage_state(std::unique_ptr<AppState> state);

// A copy of the current settings taken under the settings lock.
Result<Config> config_value(AppState& state);

}  // namespace zavo
