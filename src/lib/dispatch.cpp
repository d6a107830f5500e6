#include "lib/dispatch.h"

#include <set>
#include <stdexcept>
#include <string>

#include "platform/async/panic.h"

namespace zavo {
namespace {

// Parameters, not lambda captures: they live in the coroutine frame. The
// body's task is named before it is awaited: GCC 12 may destroy temporaries
// made inside a co_await expression twice. A body that throws still answers
// its caller, with the line reported for the failed task.
async::Task<void> run_async(AsyncBody body, std::function<void(CommandResult)> respond) {
    const std::uint64_t task_id = async::next_task_id();
    std::optional<CommandResult> result;
    try {
        auto task = body();
        result.emplace(co_await std::move(task));
    } catch (...) {
        const std::exception_ptr raised = std::current_exception();
        async::report_task_panic(task_id, raised);
        result.emplace(fail(async::task_panic_line(task_id, raised)));
    }
    respond(std::move(*result));
}

// The arguments, then the gate. The body bound to the arguments, or the
// answer the caller already got.
template <class Body, class Prepare>
std::optional<Body> admit(const CommandRow& row, const Prepare& prepare, const platform::Call& call) {
    auto body = prepare(call);
    if (!body) {
        call.respond(fail(body.error()));
        return std::nullopt;
    }
    if (auto gate = gates::check(row.gate, call); !gate) {
        call.respond(fail(gate.error()));
        return std::nullopt;
    }
    return std::move(body.value());
}

}  // namespace

bool Dispatcher::dispatch(platform::Call&& call) {
    for (const CommandRow& row : table_) {
        if (row.name != call.command) continue;
        // The body.
        if (const auto* prepare = std::get_if<PrepareSync>(&row.prepare)) {
            if (auto body = admit<SyncBody>(row, *prepare, call)) call.respond((*body)());
        } else if (auto body = admit<AsyncBody>(row, std::get<PrepareAsync>(row.prepare), call)) {
            async::spawn_on(executor_, run_async(std::move(*body), std::move(call.respond)));
        }
        return true;
    }
    return false;
}

CommandTable concat(std::vector<CommandTable> tables) {
    CommandTable all;
    std::set<std::string_view> names;
    for (CommandTable& table : tables) {
        for (CommandRow& row : table) {
            if (!names.insert(row.name).second) throw async::Panic("command listed twice: " + std::string(row.name));
            all.push_back(std::move(row));
        }
    }
    return all;
}

}  // namespace zavo
