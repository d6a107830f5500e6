#pragma once
// Texts for operating-system error numbers, safe from any thread
// (std::strerror shares one buffer between threads).
#include <string>

namespace zavo::os {

// The system's message for `error`, e.g. "Permission denied".
std::string os_error_message(int error);

// The message and the number: "Permission denied (os error 13)".
std::string os_error_text(int error);

}  // namespace zavo::os
