#include "update/elevated.h"

#include <chrono>
#include <cstdlib>

namespace zavo::update {
namespace {

// $1 the installed folder, $2 the unpacked one.
constexpr std::string_view kReplaceProgram =
    "set -e\n"
    "previous=\"$1.previous-update\"\n"
    "rm -rf -- \"$previous\"\n"
    "mv -f -- \"$1\" \"$previous\"\n"
    "if mv -f -- \"$2\" \"$1\"; then rm -rf -- \"$previous\"; else mv -f -- \"$previous\" \"$1\"; exit 1; fi\n";

// Long enough for a person to type a password.
constexpr std::chrono::minutes kPromptLimit{10};

std::filesystem::path find_on_path(std::string_view program) {
    const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): read, never set
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        std::size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        std::error_code ec;
        std::filesystem::path candidate = std::filesystem::path(dir) / program;
        if (!dir.empty() && dir.front() == '/' && std::filesystem::is_regular_file(candidate, ec)) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return {};
}

}  // namespace

platform::ToolRun elevated_replace_run(const std::filesystem::path& installed, const std::filesystem::path& unpacked) {
    platform::ToolRun run;
    run.program = std::string(kPkexec);
    run.arguments = {"/bin/sh",        "-c", std::string(kReplaceProgram), "zavo-crm-update", installed.string(),
                     unpacked.string()};
    run.time_limit = kPromptLimit;
    return run;
}

Result<void> elevated_replace(const std::filesystem::path& installed, const std::filesystem::path& unpacked) {
    auto outcome = ZAVO_TRY(platform::run_tool(elevated_replace_run(installed, unpacked)));
    if (!outcome.succeeded()) return fail(outcome.err.empty() ? "the administrator step failed" : outcome.err);
    return {};
}

void touch(const std::filesystem::path& path) {
    const std::filesystem::path program = find_on_path("touch");
    if (program.empty()) return;
    platform::ToolRun run;
    run.program = program.string();
    run.arguments = {path.string()};
    run.capture_output = false;
    run.time_limit = std::chrono::seconds(10);
    (void)platform::run_tool(run);
}

}  // namespace zavo::update
