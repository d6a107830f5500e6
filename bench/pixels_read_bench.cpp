// Reading finish_receipt's arguments for the largest raster (576 x 10,000
// grey levels, ~23 MB of JSON) in native code: the bridge's byte-array path
// against a full JSON document of the same text, each until the pixels are
// bytes in hand (and the document freed).
//   build/bench/bench_pixels_read
#include <benchmark/benchmark.h>

#include <string>

#include "platform/bridge/message.h"

namespace {

using namespace zavo::bridge;

const std::string& raster_args() {
    static const std::string text = [] {
        std::string pixels;
        pixels.reserve(4 * 576 * 10000);
        for (int i = 0; i < 576 * 10000; ++i) {
            if (i) pixels += ',';
            pixels += std::to_string((i * 7) & 255);
        }
        return "{\"width\":576,\"height\":10000,\"pixels\":[" + pixels + "],\"error\":null}";
    }();
    return text;
}

void BytePath(benchmark::State& state) {
    const Request request{"finish_receipt", raster_args()};
    for (auto _ : state) {
        auto read = read_args_with_bytes(request, "pixels");
        if (!read || !read->bytes || read->bytes->size() != 5760000) state.SkipWithError("not read as bytes");
        benchmark::DoNotOptimize(read);
    }
}

void JsonDocument(benchmark::State& state) {
    const Request request{"finish_receipt", raster_args()};
    for (auto _ : state) {
        auto read = read_args(request);
        if (!read) state.SkipWithError("not read");
        auto pixels = read.value()["pixels"].get<std::vector<std::uint8_t>>();
        benchmark::DoNotOptimize(pixels);
    }
}

BENCHMARK(BytePath)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(JsonDocument)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
