#pragma once
// Test builds only: the page calls that passed the permission check, kept per
// window so that end-to-end tests can see exactly what a page sent, and the
// calls refused before that check or by it, counted per window, command,
// page and reason, and the longest address of any resource the web engine
// reported loading in a window.
#ifdef ZAVO_TEST_HOOKS

#include <nlohmann/json.hpp>
#include <string>

namespace zavo::platform::gtk::call_log {

// Main thread only, like the command bridge and the test-control socket.
void record(const std::string& label, const std::string& command, const nlohmann::json& args);
// The window's recorded calls, oldest first: [{"command": ..., "args": ...}].
nlohmann::json calls(const std::string& label);
void clear();

// A refused call; `page_url` is the sender's URL, `reason` "stale" (the
// sender is no longer the window's document) or "permission".
void refuse(const std::string& label, const std::string& command, const std::string& page_url,
            const std::string& reason);
// The window's refusals: [{"command": ..., "page": ..., "reason": ..., "count": N}].
nlohmann::json refused(const std::string& label);

// A resource load the web engine reported to this process (it reports
// every one, with its whole address, whether anyone listens or not).
void resource(const std::string& label, std::size_t address_length);
// {label: {"loads": N, "longest": characters}} for every window seen.
nlohmann::json resources();

}  // namespace zavo::platform::gtk::call_log

#endif  // ZAVO_TEST_HOOKS
