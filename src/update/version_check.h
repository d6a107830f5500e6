#pragma once
// The check a new program passes before an update moves anything: run as
// `zavo-crm --version`, the program loads every library it needs (those the
// loader maps at start and those it opens by name later) and answers its
// version on standard output. A program that cannot start, fails, hangs or
// answers another version is refused while the installed one is untouched.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/child_process.h"
#include "platform/result.h"

namespace zavo::update {

inline constexpr std::string_view kVersionFlag = "--version";
// Far beyond a start that loads a few libraries, short enough for a till.
inline constexpr std::chrono::seconds kVersionCheckLimit{20};

// Whether the program's arguments (program path first) ask for the check.
bool asks_version_check(const std::vector<std::string>& arguments);

// The check itself, in the program being checked: opens the libraries bound
// by name, then writes `version` and a line end to standard output and
// answers 0; a library that does not load gives a line on standard error
// and 1. Logging goes to standard error.
int answer_version_check(std::string_view version);

// What is wrong with a program's answer to the check, or nothing when it
// answered `version`.
std::optional<std::string> version_answer_fault(const Result<os::ToolOutcome>& answer, std::string_view version,
                                                std::chrono::seconds limit);

// Runs `program` with the check's argument, in our environment, and fails
// with "The new version V did not start: ..." unless it answers `version`.
Result<void> check_program_starts(const std::filesystem::path& program, std::string_view version,
                                  std::chrono::seconds limit = kVersionCheckLimit);

}  // namespace zavo::update
