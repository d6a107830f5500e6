#include "update/elevated.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

#include "platform/log.h"
#include "update/printable.h"
#include "update/updater.h"

namespace zavo::update {
namespace {

// $1 the installed folder, $2 the unpacked one, $3 how many of the paths
// after them are old files; the rest are new files. Runs as root.
constexpr std::string_view kInstallProgram =
    "set -u\n"
    "d=$1 src=$2 nold=$3\n"
    "shift 3\n"
    "stage=$(mktemp -d \"$d/.zavo-crm-update-XXXXXX\") || exit 1\n"
    "undo() {\n"
    "  while IFS= read -r f; do rm -f -- \"$d/$f\"; done < \"$stage/placed\"\n"
    "  while IFS= read -r f; do mv -f -- \"$stage/previous/$f\" \"$d/$f\"; done < \"$stage/replaced\"\n"
    "  rm -rf -- \"$stage\"\n"
    "  exit 1\n"
    "}\n"
    "{ : > \"$stage/placed\" && : > \"$stage/replaced\"; } || { rm -rf -- \"$stage\"; exit 1; }\n"
    "cp -RP --preserve=mode,timestamps -- \"$src\" \"$stage/new\" || undo\n"
    "for f in \"$@\"; do\n"
    "  t=$d/$f o=$stage/previous/$f\n"
    "  { [ -e \"$t\" ] || [ -L \"$t\" ]; } || continue\n"
    "  { [ -d \"$t\" ] && [ ! -L \"$t\" ]; } && continue\n"
    "  { [ -e \"$o\" ] || [ -L \"$o\" ]; } && continue\n"
    "  { mkdir -p -- \"$(dirname -- \"$o\")\" && mv -f -- \"$t\" \"$o\"; } || undo\n"
    "  printf '%s\\n' \"$f\" >> \"$stage/replaced\"\n"
    "done\n"
    "i=0\n"
    "for f in \"$@\"; do\n"
    "  i=$((i + 1))\n"
    "  [ \"$i\" -le \"$nold\" ] && continue\n"
    "  t=$d/$f o=$stage/previous/$f p=$(dirname -- \"$d/$f\")\n"
    "  if [ ! -d \"$p\" ]; then { mkdir -p -- \"$p\" && chown --reference=\"$d\" -- \"$p\"; } || undo; fi\n"
    "  mv -f -- \"$stage/new/$f\" \"$t\" || undo\n"
    "  printf '%s\\n' \"$f\" >> \"$stage/placed\"\n"
    "  if [ -e \"$o\" ] || [ -L \"$o\" ]; then\n"
    "    chown -h --reference=\"$o\" -- \"$t\" || undo\n"
    "    { [ -L \"$t\" ] || [ -L \"$o\" ]; } || chmod --reference=\"$o\" -- \"$t\" || undo\n"
    "  else\n"
    "    chown -h --reference=\"$d\" -- \"$t\" || undo\n"
    "    [ -L \"$t\" ] || chmod go-w -- \"$t\" || undo\n"
    "  fi\n"
    "done\n"
    "rm -rf -- \"$stage\"\n";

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

os::ToolRun elevated_install_run(const std::string& pkexec, const ElevatedInstall& install) {
    os::ToolRun run;
    run.program = pkexec;
    run.arguments = {"/bin/sh",
                     "-c",
                     std::string(kInstallProgram),
                     "zavo-crm-update",
                     install.installed.string(),
                     install.unpacked.string(),
                     std::to_string(install.old_files.size())};
    for (const auto& file : install.old_files) run.arguments.push_back(file.string());
    for (const auto& file : install.new_files) run.arguments.push_back(file.string());
    run.time_limit = kPromptLimit;
    return run;
}

Result<void> elevated_install(const std::string& pkexec, const ElevatedInstall& install) {
    auto outcome = ZAVO_TRY(os::run_tool(elevated_install_run(pkexec, install)));
    if (outcome.succeeded()) return {};
    // pkexec answers 126 when the prompt is dismissed, 127 when it is refused.
    std::string text = outcome.err.empty() ? fmt::format("status {}", outcome.exit_status) : outcome.err;
    if (outcome.exited && (outcome.exit_status == 126 || outcome.exit_status == 127))
        text = "the administrator's authorization was dismissed or refused";
    if (outcome.timed_out) text = "the administrator's prompt was not answered in time";
    log::warn(kLogTarget, "administrator step failed: {}", printable(text));
    return fail(text);
}

void touch(const std::filesystem::path& path) {
    const std::filesystem::path program = find_on_path("touch");
    if (program.empty()) return;
    os::ToolRun run;
    run.program = program.string();
    run.arguments = {path.string()};
    run.capture_output = false;
    run.time_limit = std::chrono::seconds(10);
    (void)os::run_tool(run);
}

}  // namespace zavo::update
