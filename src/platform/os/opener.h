#pragma once
// The system-browser opener: hands a URL to the system's default handler
// (the browser for https, the mail program for mailto, ...). Used only from
// native code; it never puts anything into pages.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zavo::os {

// The desktop's URL handler, run by absolute path.
inline constexpr std::string_view kOpenerProgram = "/usr/bin/xdg-open";

// Starts `program` with `arguments` (no shell, nothing interpreted) and
// returns at once with the child's process id. A background thread waits for
// the child so it never stays behind as a zombie. Fails with the system's
// error text when the program cannot be started.
Result<pid_t> spawn_detached(const std::string& program, const std::vector<std::string>& arguments);

// Opens `url` with the system's default handler and does not wait for it.
// Test builds take the program from ZAVO_TEST_OPENER when it is set.
Result<void> open_url(const std::string& url);

}  // namespace zavo::os
