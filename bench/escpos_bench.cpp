// The ESC/POS encoder on the largest raster (576 x 10,000 dots, 5.76 MB of
// grey levels, a 720,332-byte stream) against a plain copy of the same
// 5.76 MB: build/bench/bench_escpos (median of 10 repetitions each).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "printing/escpos.h"

namespace {

using zavo::printing::Raster;

constexpr std::uint32_t kWidth = 576;
constexpr std::uint32_t kHeight = 10'000;
constexpr std::size_t kPixels = std::size_t{kWidth} * kHeight;

// Text-like ink on white, every row.
Raster receipt() {
    Raster raster{kWidth, kHeight, std::vector<std::uint8_t>(kPixels, 255)};
    for (std::size_t i = 0; i < kPixels; i += 5) raster.pixels[i] = static_cast<std::uint8_t>(i % 200);
    return raster;
}

// The ink check's worst case: white but for the last 20 dots.
Raster nearly_blank() {
    Raster raster{kWidth, kHeight, std::vector<std::uint8_t>(kPixels, 255)};
    for (std::size_t i = kPixels - 20; i < kPixels; ++i) raster.pixels[i] = 0;
    return raster;
}

void escpos(benchmark::State& state, const Raster& raster) {
    for (auto _ : state) {
        auto stream = zavo::printing::escpos(raster);
        if (!stream || stream->size() != 720'332) state.SkipWithError("wrong stream");
        benchmark::DoNotOptimize(stream->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPixels));
}

void BM_EscposReceipt(benchmark::State& state) { escpos(state, receipt()); }
void BM_EscposNearlyBlank(benchmark::State& state) { escpos(state, nearly_blank()); }

void BM_Memcpy(benchmark::State& state) {
    const std::vector<std::uint8_t> from(kPixels, 1);
    std::vector<std::uint8_t> to(kPixels);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kPixels);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPixels));
}

}  // namespace

BENCHMARK(BM_Memcpy)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EscposReceipt)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EscposNearlyBlank)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
