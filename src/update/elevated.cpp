#include "update/elevated.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

#include "platform/log.h"
#include "update/printable.h"
#include "update/updater.h"

namespace zavo::update {
namespace {

// $1 the installed folder, $2 the unpacked one, $3 the plan (see
// install.h and the plan lines of install.cpp). Runs as root; the same
// transaction as this user's swap: a staging folder beside the installed
// files, the old files kept by hard links, the plan written, the new files
// renamed over the old ones with the program last, then the removals. A
// staging folder that a kill left is finished or undone first, by its plan.
// The plan comes from a folder this user may change: it is copied into the
// staging folder first, and only relative paths of plain names that pass no
// link are taken from the copy.
constexpr std::string_view kInstallProgram =
    "set -u\n"
    "d=$1 src=$2 plan=$3\n"
    "there() { [ -e \"$1\" ] || [ -L \"$1\" ]; }\n"
    "file_there() { there \"$1\" && { [ -L \"$1\" ] || [ ! -d \"$1\" ]; }; }\n"
    "program_of() { sed -n 's/^\\(add\\|replace\\) //p' \"$1/plan\" | tail -n 1; }\n"
    "finish() {\n"
    "  while IFS= read -r l; do\n"
    "    f=${l#* }\n"
    "    case $l in\n"
    "      'folder '*) there \"$d/$f\" ||\n"
    "          { mkdir -- \"$d/$f\" && chown --reference=\"$d\" -- \"$d/$f\"; } || return 1 ;;\n"
    "      'add '*|'replace '*) if there \"$1/new/$f\"; then mv -f -T -- \"$1/new/$f\" \"$d/$f\" || return 1; fi ;;\n"
    "    esac\n"
    "  done < \"$1/plan\"\n"
    "  while IFS= read -r l; do\n"
    "    case $l in\n"
    "      'remove '*) f=${l#* }; rm -f -- \"$d/$f\"\n"
    "        p=$(dirname -- \"$f\"); [ \"$p\" = . ] || (cd \"$d\" && rmdir -p -- \"$p\" 2>/dev/null) ;;\n"
    "    esac\n"
    "  done < \"$1/plan\"\n"
    "  return 0\n"
    "}\n"
    "undo() {\n"
    "  : > \"$1/undo\"\n"
    "  tac -- \"$1/plan\" | while IFS= read -r l; do\n"
    "    f=${l#* }\n"
    "    case $l in\n"
    "      'replace '*) if ! there \"$1/new/$f\" && there \"$1/previous/$f\"; then\n"
    "          mv -f -T -- \"$1/previous/$f\" \"$d/$f\"; fi ;;\n"
    "      'add '*) there \"$1/new/$f\" || rm -f -- \"$d/$f\" ;;\n"
    "      'remove '*) if ! there \"$d/$f\" && there \"$1/previous/$f\"; then\n"
    "          mkdir -p -- \"$(dirname -- \"$d/$f\")\" && mv -f -T -- \"$1/previous/$f\" \"$d/$f\"; fi ;;\n"
    "    esac\n"
    "  done\n"
    "  tac -- \"$1/plan\" | while IFS= read -r l; do\n"
    "    case $l in 'folder '*) rmdir -- \"$d/${l#* }\" 2>/dev/null ;; esac\n"
    "  done\n"
    "}\n"
    "discard() { rm -f -- \"$1/plan\"; rm -rf -- \"$1\"; }\n"
    "check_plan() {\n"
    "  while IFS= read -r l; do\n"
    "    case $l in 'folder '*|'add '*|'replace '*|'remove '*) ;; *) return 1 ;; esac\n"
    "    f=${l#* } p=$d\n"
    "    case /$f/ in *//*|*/./*|*/../*) return 1 ;; esac\n"
    "    while [ \"${f#*/}\" != \"$f\" ]; do\n"
    "      p=$p/${f%%/*} f=${f#*/}\n"
    "      [ -L \"$p\" ] && return 1\n"
    "    done\n"
    "  done < \"$1\"\n"
    "  return 0\n"
    "}\n"
    "for s in \"$d\"/.zavo-crm-update-*; do\n"
    "  { [ -d \"$s\" ] && [ ! -L \"$s\" ]; } || continue\n"
    "  if [ -f \"$s/plan\" ]; then\n"
    "    p=$(program_of \"$s\")\n"
    "    if [ -e \"$s/undo\" ] || there \"$s/new/$p\"; then undo \"$s\"; else finish \"$s\"; fi\n"
    "  fi\n"
    "  discard \"$s\"\n"
    "done\n"
    "stage=$(mktemp -d \"$d/.zavo-crm-update-XXXXXX\") || exit 1\n"
    "give_up() { rm -rf -- \"$stage\"; exit 1; }\n"
    "cp -- \"$plan\" \"$stage/plan.new\" && check_plan \"$stage/plan.new\" || give_up\n"
    "cp -RP --preserve=mode,timestamps -- \"$src\" \"$stage/new\" || give_up\n"
    "mkdir -- \"$stage/previous\" || give_up\n"
    "while IFS= read -r l; do\n"
    "  f=${l#* } t=$d/${l#* } n=$stage/new/${l#* } o=$stage/previous/${l#* }\n"
    "  case $l in\n"
    "    'replace '*|'remove '*) file_there \"$t\" || give_up\n"
    "      mkdir -p -- \"$(dirname -- \"$o\")\" || give_up\n"
    "      ln -P -- \"$t\" \"$o\" 2>/dev/null || cp -P --preserve=all -- \"$t\" \"$o\" || give_up ;;\n"
    "    'add '*) there \"$t\" && give_up ;;\n"
    "  esac\n"
    "  case $l in\n"
    "    'replace '*) chown -h --reference=\"$t\" -- \"$n\" || give_up\n"
    "      { [ -L \"$t\" ] || [ -L \"$n\" ]; } || chmod --reference=\"$t\" -- \"$n\" || give_up ;;\n"
    "    'add '*) chown -h --reference=\"$d\" -- \"$n\" || give_up\n"
    "      [ -L \"$n\" ] || chmod go-w -- \"$n\" || give_up ;;\n"
    "  esac\n"
    "done < \"$stage/plan.new\"\n"
    "sync -f \"$stage/plan.new\" &&\n"
    "  mv -T -- \"$stage/plan.new\" \"$stage/plan\" && sync \"$stage\" || give_up\n"
    "finish \"$stage\" || { undo \"$stage\"; discard \"$stage\"; exit 1; }\n"
    "discard \"$stage\"\n";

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
                     install.plan.string()};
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
