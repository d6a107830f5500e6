// The crash test's writer: saves one kind of records file step after step
// until it is killed, and reports each completed step on descriptor 3
// (standard output carries the log).
//
//   zavo_records_writer settings|journal|attempts DIR BASE_MS
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/crash/records_content.h"

namespace {

using namespace zavo;

// Descriptor 3 must already be open when the writer starts, because reports go there and not to
// standard output.
constexpr int kReportFd = 3;

void report(const std::string& line) {
    const std::string text = line + "\n";
    // A failed or short report write ends the process at once with status 3.
    if (::write(kReportFd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(3);
}

[[noreturn]] void settings_loop(const std::filesystem::path& dir) {
    const auto path = dir / "settings.json";
    // Resumes from the step held by the file already on disk, so a restarted writer continues the
    // same sequence. Each number is reported only after its save has returned true.
    std::uint64_t n = crash::settings_step(Config::load(path));
    report("ready");
    for (;;) {
        // A failed save ends the writer with status 4, which sets it apart from a kill.
        if (!crash::settings_at(++n).save(path)) std::_Exit(4);
        report(std::to_string(n));
    }
}

[[noreturn]] void journal_loop(const std::filesystem::path& dir, std::uint64_t base) {
    const auto path = dir / "print-journal.json";
    Journal journal = Journal::load(path);
    // The step is recovered as "latest" minus BASE_MS, so BASE_MS must be the same as in the run
    // that wrote the file.
    std::uint64_t n = journal.map.at("latest") - base;
    report("ready");
    for (;;) {
        ++n;
        if (!journal.record("latest", base + n)) std::_Exit(4);
        report(std::to_string(n));
    }
}

[[noreturn]] void attempts_loop(const std::filesystem::path& dir) {
    Attempts log = Attempts::load(dir / "auto-print-attempts.json");
    // The newest attempt sits at the front and its time equals its step number, as attempt_at
    // builds it. An empty log starts from 0.
    std::uint64_t n = log.list.empty() ? 0 : log.list.front().at;
    report("ready");
    for (;;) {
        if (!log.push(crash::attempt_at(++n))) std::_Exit(4);
        report(std::to_string(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s settings|journal|attempts DIR BASE_MS\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::filesystem::path dir = argv[2];
    // Each loop never returns. An unknown mode falls through to status 2, and BASE_MS is parsed
    // only in journal mode.
    if (mode == "settings") settings_loop(dir);
    if (mode == "journal") journal_loop(dir, std::stoull(argv[3]));
    if (mode == "attempts") attempts_loop(dir);
    return 2;
}
