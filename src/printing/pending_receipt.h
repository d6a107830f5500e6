#pragma once
// The slot that joins a print job with its receipt window. Filled in with the
// receipt printing work.
namespace zavo {

struct PendingReceipt {};

}  // namespace zavo
