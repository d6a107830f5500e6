#pragma once
// Text from the network on its way into a log line or a message: control
// characters are written as escapes, so a line break in a server's text
// cannot forge a log line of its own.
#include <string>
#include <string_view>

namespace zavo::update {

// "a\nb" -> "a\\nb"; other control characters as \xNN.
std::string printable(std::string_view text);

}  // namespace zavo::update
