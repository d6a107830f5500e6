#include "platform/os/os_error.h"

#include <fmt/format.h>

#include <cstring>

namespace zavo::os {

std::string os_error_message(int error) {
    char buffer[256];
    // The GNU strerror_r returns the message, in the buffer or a static one.
    return ::strerror_r(error, buffer, sizeof buffer);
}

std::string os_error_text(int error) { return fmt::format("{} (os error {})", os_error_message(error), error); }

}  // namespace zavo::os
