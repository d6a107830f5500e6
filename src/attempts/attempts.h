#pragma once
// The auto-print attempts log. Its records and storage join this module with
// the print records work.
#include <vector>

namespace zavo {

struct Attempt {};

struct Attempts {
    std::vector<Attempt> records;
};

}  // namespace zavo
