// System printers are not part of this build yet: a job for a target
// without a host fails with a clear text instead of printing nothing.
#include "printing/send.h"

namespace zavo::printing {

Task<Result<void>> send_system_target(const Target&, Raster) {
    co_return fail("System printers are not available in this build");
}

}  // namespace zavo::printing
