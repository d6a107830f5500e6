#pragma once
// A print job's world for one test: settings, journal and attempts in a
// temporary directory, the printing state with limits a test may shorten,
// a multi-threaded runtime, and a renderer that hands back a chosen raster
// after a chosen delay.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <vector>

#include "platform/async/guarded.h"
#include "platform/async/runtime.h"
#include "platform/async/task.h"
#include "printing/job.h"
#include "printing/print_commands.h"
#include "support/temp_dir.h"

namespace zavo::testing {

// Receipt-like ink: short dark strokes on white, every row.
inline printing::Raster receipt_raster(std::uint32_t width = 576, std::uint32_t height = 40) {
    printing::Raster raster{width, height, std::vector<std::uint8_t>(std::size_t{width} * height, 255)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = (y * 7) % 24; x < width; x += 24) raster.pixels[std::size_t{y} * width + x] = 0;
    return raster;
}

class FakeRenderer {
public:
    explicit FakeRenderer(Result<printing::Raster> result = receipt_raster(),
                          async::Duration delay = std::chrono::milliseconds(0))
        : result_(std::move(result)), delay_(delay) {}

    printing::Renderer renderer() {
        return [this](std::string, std::uint16_t width) { return render(this, width); };
    }

    int calls() const { return calls_.load(); }
    std::vector<std::uint16_t> widths() {
        std::lock_guard lock(mutex_);
        return widths_;
    }

private:
    static async::Task<Result<printing::Raster>> render(FakeRenderer* self, std::uint16_t width) {
        self->calls_.fetch_add(1);
        {
            std::lock_guard lock(self->mutex_);
            self->widths_.push_back(width);
        }
        if (self->delay_.count() > 0) co_await async::sleep_for(self->delay_);
        co_return self->result_;
    }

    Result<printing::Raster> result_;
    async::Duration delay_;
    std::atomic<int> calls_{0};
    std::mutex mutex_;
    std::vector<std::uint16_t> widths_;
};

inline Config network_printer(const std::string& host = "10.55.0.1", std::uint16_t port = 9100) {
    Config config;
    config.receipt.printerHost = host;
    config.receipt.printerPort = port;
    return config;
}

inline printing::PrintOptions keyed(std::string key, bool automatic = false) {
    printing::PrintOptions options;
    options.jobKey = std::move(key);
    options.automatic = automatic;
    return options;
}

// Everything a job reaches, fresh for each test (or each row of a table
// whose rows leave locks poisoned).
class PrintWorld {
public:
    explicit PrintWorld(Config settings = network_printer()) : config_({dir_ / "settings.json", settings, ""}) {}

    printing::PrintServices services(FakeRenderer& renderer) {
        return {config_, journal_, attempts_, device_id_, state_, renderer.renderer()};
    }
    Result<printing::PrintOutcome> print(FakeRenderer& renderer, printing::PrintOptions options = {},
                                         std::string html = "<p>Order 12</p>") {
        return runtime_.block_on(printing::print_job(services(renderer), std::move(html), std::move(options)));
    }
    // A job left running; get() waits for its result.
    struct Job {
        std::future<std::optional<Result<printing::PrintOutcome>>> future;
        Result<printing::PrintOutcome> get() { return std::move(*future.get()); }
    };
    Job start(FakeRenderer& renderer, printing::PrintOptions options) {
        auto job = printing::print_job(services(renderer), "<p>Order</p>", std::move(options));
        return {asio::co_spawn(runtime_.executor(), async::detail::as_optional(std::move(job)), asio::use_future)};
    }
    void set_config(const Config& settings) { *config_.config.lock() = settings; }
    std::set<std::string> in_flight() { return *state_.in_flight.lock(); }

    TempDir dir_;
    ConfigState config_;
    async::Guarded<Journal> journal_{Journal{dir_ / "print-journal.json", {}}};
    async::Guarded<Attempts> attempts_{Attempts{dir_ / "auto-print-attempts.json", {}}};
    const std::string device_id_ = "0123456789abcdef0123456789abcdef";
    printing::PrintingState state_;
    async::Runtime runtime_{4, 2};  // last: stopped before what its tasks use
};

class PrintFixture : public ::testing::Test, public PrintWorld {};

}  // namespace zavo::testing
