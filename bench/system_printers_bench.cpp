// Figures of the system-printer path against a real print service with 50
// queues: the listing that get_printers returns, and one image print of a
// typical receipt (576 x 1,200 dots) from the call until the service's
// backend has the document. Median, fastest and slowest of 10 each.
//
// Runs inside the tests' private print service:
//   cmake --build build --target bench_system_printers_run
// or python3 tests/cups/private_cups.py -- build/bench/bench_system_printers
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/runtime.h"
#include "platform/os/child_process.h"
#include "printing/system/queues.h"
#include "printing/system/submit.h"

namespace zavo {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 10;
constexpr int kQueues = 50;

void lpadmin(std::vector<std::string> arguments) {
    auto outcome = os::run_tool({.program = "/usr/sbin/lpadmin", .arguments = std::move(arguments)});
    if (!outcome || !outcome->succeeded()) {
        std::fprintf(stderr, "lpadmin failed\n");
        std::exit(1);
    }
}

// Lines of text-like marks, as a rendered receipt has them.
printing::Raster receipt() {
    printing::Raster raster{576, 1200, std::vector<std::uint8_t>(576 * 1200, 255)};
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < raster.height; ++y) {
        if (y % 24 >= 16) continue;
        for (std::uint32_t x = 16; x < 560; ++x) {
            seed = seed * 1103515245 + 12345;
            if ((seed >> 16) % 5 == 0) raster.pixels[y * 576 + x] = static_cast<std::uint8_t>((seed >> 8) % 100);
        }
    }
    return raster;
}

std::size_t documents(const std::filesystem::path& dir) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        count += entry.path().filename().string().starts_with("job-");
    return count;
}

void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s median %7.1f ms  (min %.1f, max %.1f, n=%zu)\n", what, (ms[4] + ms[5]) / 2, ms.front(),
                ms.back(), ms.size());
}

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int run() {
    const char* root = std::getenv("ZAVO_CUPS_ROOT");
    if (root == nullptr) {
        std::fprintf(stderr, "run inside tests/cups/private_cups.py\n");
        return 1;
    }
    // The service starts with three queues; the rest make 50.
    for (int i = 3; i < kQueues; ++i) lpadmin({"-p", "Queue_" + std::to_string(i), "-v", "file:///dev/null", "-E"});

    std::vector<double> listing;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = Clock::now();
        auto printers = printing::system_printers();
        listing.push_back(since(start));
        if (!printers || printers->size() != kQueues) {
            std::fprintf(stderr, "listing failed\n");
            return 1;
        }
    }
    report("listing of 50 queues (get_printers)", listing);

    const std::filesystem::path captured = std::filesystem::path(root) / "captured" / "xp";
    async::Runtime& runtime = async::Runtime::instance();
    std::vector<double> printing_ms;
    const auto accept = [](const printing::Raster&) -> Result<void> { return {}; };
    for (int i = 0; i < kRounds; ++i) {
        const std::size_t before = documents(captured);
        const auto start = Clock::now();
        Target target{.name = "XP-80C"};
        auto sent = runtime.block_on(printing::send_to_system(target, receipt(), accept, {}));
        if (!sent) {
            std::fprintf(stderr, "print failed: %s\n", sent.error().c_str());
            return 1;
        }
        while (documents(captured) <= before) std::this_thread::sleep_for(std::chrono::microseconds(500));
        printing_ms.push_back(since(start));
    }
    report("image print 576x1200, call to backend file", printing_ms);
    return 0;
}

}  // namespace
}  // namespace zavo

int main() { return zavo::run(); }
