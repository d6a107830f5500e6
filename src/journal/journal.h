#pragma once
// The print-once journal: job key to print time in milliseconds. Loading and
// saving join this module with the print records work.
#include <cstdint>
#include <map>
#include <string>

namespace zavo {

struct Journal {
    std::map<std::string, std::uint64_t> entries;
};

}  // namespace zavo
