/*
 * Runs the version check from both sides. In the program being checked, answer_version_check makes
 * sure each library opened by name is ready before it prints the version. In the updater,
 * check_program_starts runs the new program with the check's flag and hands the outcome to
 * version_answer_fault, which turns it into a reason for refusal or into nothing. The first
 * failing condition wins, in this order: no outcome, time limit passed, ended by a signal, nonzero
 * status, then a wrong answer. Any text quoted from the child's output is cut to kQuotedLimit
 * characters and passed through printable.
 */
#include "update/version_check.h"

#include <fmt/format.h>

#include <cstdio>

#include "platform/codec/archive.h"
#include "platform/codec/signature.h"
#include "platform/log.h"
#include "platform/net/http.h"
#include "platform/net/root_lookup.h"
#include "update/printable.h"

namespace zavo::update {
namespace {

// What the answer may hold of the program's own words.
constexpr std::size_t kAnswerLimit = std::size_t{64} * 1024;
// At most this many characters of the child's output are quoted in a fault, so a long answer
// cannot swamp the message.
constexpr std::size_t kQuotedLimit = 200;

// A library opened by name after start, paired with the probe that says whether it loaded. Because
// kLateLibraries keeps load order, the library named in the error is the first one that is not
// ready.
struct LateLibrary {
    const char* name;
    bool (*ready)();
};

// In the order they load: OpenSSL comes with libcurl.
constexpr LateLibrary kLateLibraries[] = {
    {"libcurl.so.4", net::http_library_ready},
    {"OpenSSL 3 (libssl.so.3, libcrypto.so.3)", net::tls_library_ready},
    {"libarchive.so.13", codec::archive_library_ready},
    {"libsodium.so.23", codec::signature_library_ready},
};

// Drops leading and trailing spaces, tabs and line ends, and gives an empty view for an empty or
// all-space text. For example, " 1.2\n" has first 1 and last 3, so it keeps 3 - 1 + 1 = 3
// characters: "1.2".
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The last line the program wrote to standard error, shortened.
std::string last_line(std::string_view text) {
    // Trimming first keeps a trailing line end from making the last line empty.
    text = trimmed(text);
    const std::size_t end = text.rfind('\n');
    // Keeps what follows the last line end: "a\nb\n" trims to "a\nb", and this step keeps "b".
    if (end != std::string_view::npos) text.remove_prefix(end + 1);
    // Trimmed again to drop spaces at the start of that last line, then cut before printable.
    return printable(trimmed(text).substr(0, kQuotedLimit));
}

}  // namespace

bool asks_version_check(const std::vector<std::string>& arguments) {
    return arguments.size() >= 2 && arguments[1] == kVersionFlag;
}

int answer_version_check(std::string_view version) {
    log::to_standard_error();
    for (const LateLibrary& library : kLateLibraries) {
        // Stops at the first library that is not ready and writes nothing on standard output, so
        // the caller sees status 1 and the named library on standard error.
        if (library.ready()) continue;
        std::fprintf(stderr, "error while loading shared libraries: %s cannot be loaded\n", library.name);
        return 1;
    }
    const std::string line = fmt::format("{}\n", version);
    // The answer counts only if the whole line is written and then flushed. A short write or a
    // failed flush gives 1 even though every library loaded.
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

std::optional<std::string> version_answer_fault(const Result<os::ToolOutcome>& answer, std::string_view version,
                                                std::chrono::seconds limit) {
    // A run that could not be made at all passes its own error through unchanged.
    if (!answer) return answer.error();
    // Checked before the exit state, so a run that passed the limit is reported as a timeout.
    if (answer->timed_out) return fmt::format("it did not answer within {} seconds", limit.count());
    if (!answer->exited) return std::string("it was ended by a signal");
    if (answer->exit_status != 0) {
        // Only the last line of standard error is quoted after the status, and the status stands
        // alone when standard error held nothing.
        const std::string said = last_line(answer->err);
        if (said.empty()) return fmt::format("it ended with status {}", answer->exit_status);
        return fmt::format("it ended with status {}: {}", answer->exit_status, said);
    }
    const std::string_view answered = trimmed(answer->out);
    // Only an exact match after trimming passes: "1.2.3\n" matches "1.2.3", but "v1.2.3" is
    // reported as the version it answered.
    if (answered == version) return std::nullopt;
    if (answered.empty()) return std::string("it answered no version");
    return fmt::format("it answered version {}", printable(answered.substr(0, kQuotedLimit)));
}

Result<void> check_program_starts(const std::filesystem::path& program, std::string_view version,
                                  std::chrono::seconds limit) {
    os::ToolRun run;
    run.program = program.string();
    // The program gets the flag as its only argument, so it takes the answer_version_check path
    // through asks_version_check.
    run.arguments = {std::string(kVersionFlag)};
    run.time_limit = limit;
    run.output_limit = kAnswerLimit;
    auto fault = version_answer_fault(os::run_tool(run), version, limit);
    if (!fault) return {};
    // Every fault shares this prefix with the quoted version, for example "The new version 1.2.3
    // did not start: it ended with status 1".
    return fail(fmt::format("The new version {} did not start: {}", printable(version), *fault));
}

}  // namespace zavo::update
