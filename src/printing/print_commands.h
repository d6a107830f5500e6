#pragma once
// The printing commands: print_receipt (a job, with the attempt record of an
// automatic keyed job), print_status (is printing set up, without any
// printer address) and test_printer (can a connection be opened).
#include <nlohmann/json.hpp>
#include <string>

#include "core/command.h"
#include "printing/job.h"

namespace zavo::printing {

// print_receipt's body after its arguments and gate.
async::Task<Result<PrintOutcome>> print_receipt(PrintServices services, std::string html, PrintOptions options);

// print_status's result.
Result<nlohmann::ordered_json> print_status(PrintServices& services);

// The rows of print_receipt, print_status and test_printer.
CommandTable commands(PrintServices services);

}  // namespace zavo::printing
