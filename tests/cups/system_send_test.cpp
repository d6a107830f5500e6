// Receipts through a real print service: what lp hands over (a black and
// white PNG of the raster, or the printer's bytes untouched), one job per
// copy, and the texts for a vanished queue, a refused job, a listing that
// fails and a service that stops answering.
#include <gtest/gtest.h>
#include <png.h>

#include <future>

#include "platform/async/runtime.h"
#include "printing/escpos.h"
#include "printing/job.h"
#include "printing/system/submit.h"
#include "private_service.h"

namespace zavo::printing {
namespace {

using namespace std::chrono_literals;
using testing::captured;
using testing::receipt_raster;
using testing::wait_for_jobs;
using testing::xp_jobs;

// A check that lets every raster through.
Result<void> accept_all(const Raster&) { return {}; }

// Encoder for image mode, where it must never be called; any call marks the test as failed.
Result<std::vector<std::uint8_t>> no_encoder(const Raster&) {
    ADD_FAILURE() << "the encoder runs in raw mode only";
    return fail("no encoder");
}

// Runs send_to_system to completion on the shared runtime, with a Target that names a queue and
// has no host.
Result<void> send(const std::string& queue, bool raw, std::uint8_t copies, Raster raster, RasterCheck check,
                  RasterEncoder encode, std::chrono::milliseconds limit = kToolLimit) {
    Target target{.name = queue, .raw = raw, .copies = copies};
    return async::Runtime::instance().block_on(
        send_to_system(std::move(target), std::move(raster), std::move(check), std::move(encode), limit));
}

// Highest job number kept by the XP-80C capture backend, or 0 when none is kept. The map is
// ordered by number, so rbegin is the newest job.
int last_job() {
    const auto jobs = captured(xp_jobs());
    return jobs.empty() ? 0 : jobs.rbegin()->first;
}

struct Decoded {
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = -1, interlace = -1;
    std::vector<std::uint8_t> pixels;
};

// Reads the PNG with libpng's own reader, header fields as stored.
Decoded decode(const std::string& file) {
    Decoded out;
    // The PNG signature plus the IHDR chunk take 33 bytes. Within them, width is at byte 16,
    // height at 20, bit depth at 24, colour type at 25 and interlace at 28, all read directly as
    // stored.
    EXPECT_GT(file.size(), 33u);
    if (file.size() <= 33) return out;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(file[i]); };
    out.width = std::uint32_t{byte(16)} << 24 | byte(17) << 16 | byte(18) << 8 | byte(19);
    out.height = std::uint32_t{byte(20)} << 24 | byte(21) << 16 | byte(22) << 8 | byte(23);
    out.bit_depth = byte(24);
    out.colour_type = byte(25);
    out.interlace = byte(28);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size())) << image.message;
    // Pixels are read back as 8-bit grey whatever the stored format, so they compare one to one
    // with the raster.
    image.format = PNG_FORMAT_GRAY;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) << image.message;
    return out;
}

TEST(SystemSend, PrintsTheRasterAsABlackAndWhitePng) {
    const Raster raster = receipt_raster(1200);
    // Counting kept jobs first lets the test run on a service that already holds jobs from earlier
    // tests.
    const std::size_t before = captured(xp_jobs()).size();
    const Result<void> sent = send("XP-80C", false, 1, raster, accept_all, no_encoder);
    ASSERT_TRUE(sent.ok()) << sent.error();
    const auto jobs = wait_for_jobs(xp_jobs(), before + 1);
    ASSERT_EQ(jobs.size(), before + 1);
    // Auto-typed by the service from the bytes, fitted to the page.
    const testing::JobInfo info = testing::job_info(xp_jobs(), jobs.rbegin()->first);
    EXPECT_EQ(info.title, "ZAVO receipt");
    EXPECT_EQ(info.type, "image/png");
    // Padding with spaces makes the option match only as a whole word.
    EXPECT_NE((" " + info.options + " ").find(" fit-to-page "), std::string::npos) << info.options;
    const Decoded png = decode(jobs.rbegin()->second);
    EXPECT_EQ(png.width, 576u);
    EXPECT_EQ(png.height, 1200u);
    EXPECT_EQ(png.bit_depth, 8);
    // Colour type 0 is greyscale, and interlace 0 means not interlaced.
    EXPECT_EQ(png.colour_type, 0);
    EXPECT_EQ(png.interlace, 0);
    ASSERT_EQ(png.pixels.size(), raster.pixels.size());
    EXPECT_EQ(png.pixels[0], 0) << "159 is dark";
    EXPECT_EQ(png.pixels[1], 255) << "160 is light";
    std::size_t wrong = 0;
    // The threshold is 160: each level below it must turn black (0) and every other level white
    // (255). receipt_raster puts 159 and 160 in the first two pixels to pin the boundary.
    for (std::size_t i = 0; i < raster.pixels.size(); ++i) wrong += png.pixels[i] != (raster.pixels[i] < 160 ? 0 : 255);
    EXPECT_EQ(wrong, 0u);
}

TEST(SystemSend, RawModeHandsOverTheBytesOnceEncodedForEveryCopy) {
    std::vector<std::uint8_t> stream = {0x1B, 0x40, 0x1B, 0x61, 0x00};
    // Every byte value from 0 to 255 appears forty times, so a service that altered any byte would
    // fail the comparison.
    for (int i = 0; i < 256 * 40; ++i) stream.push_back(static_cast<std::uint8_t>(i));
    stream.insert(stream.end(), {0x00, 0x0A, 0x0D, 0x1B, 0x64, 0x03, 0x1D, 0x56, 0x42, 0x00});
    int encoded = 0;
    const std::size_t before = captured(xp_jobs()).size();
    const Result<void> sent = send("XP-80C", true, 2, receipt_raster(10), accept_all,
                                   [&](const Raster&) -> Result<std::vector<std::uint8_t>> {
                                       ++encoded;
                                       return stream;
                                   });
    ASSERT_TRUE(sent.ok()) << sent.error();
    // A single encode serves both copies.
    EXPECT_EQ(encoded, 1);
    const auto jobs = wait_for_jobs(xp_jobs(), before + 2);
    ASSERT_EQ(jobs.size(), before + 2);
    const std::string expected(stream.begin(), stream.end());
    // The two newest jobs must both equal the stream byte for byte.
    EXPECT_TRUE(std::prev(jobs.end())->second == expected);
    EXPECT_TRUE(std::prev(jobs.end(), 2)->second == expected);
    const testing::JobInfo info = testing::job_info(xp_jobs(), jobs.rbegin()->first);
    EXPECT_EQ(info.title, "ZAVO receipt");
    EXPECT_EQ(info.type, "application/vnd.cups-raw");
}

// The print job's send step: a target without a host goes to its queue, in
// raw mode as exactly the ESC/POS stream a network printer would get.
TEST(SystemSend, TheSendStepGivesARawQueueTheEscposStream) {
    const Raster raster = receipt_raster(40);
    // The expected bytes are encoded separately with escpos, and the send step must reproduce them
    // exactly for a raw queue.
    const Result<std::vector<std::uint8_t>> stream = escpos(raster);
    ASSERT_TRUE(stream.ok()) << stream.error();
    const std::size_t before = captured(xp_jobs()).size();
    const Result<void> sent = async::Runtime::instance().block_on(
        printing::send(Target{.name = "XP-80C", .raw = true}, raster, NetworkLimits{}));
    ASSERT_TRUE(sent.ok()) << sent.error();
    const auto jobs = wait_for_jobs(xp_jobs(), before + 1);
    ASSERT_EQ(jobs.size(), before + 1);
    EXPECT_TRUE(jobs.rbegin()->second == std::string(stream->begin(), stream->end()));
}

TEST(SystemSend, ABadRasterFailsBeforeAnyJob) {
    // Neither failing send may reach lp. Because the service numbers every job it takes, the good
    // send below must receive exactly before + 1.
    const int before = last_job();
    const std::size_t kept = captured(xp_jobs()).size();
    const Result<void> raw =
        send("XP-80C", true, 2, receipt_raster(10), accept_all,
             [](const Raster&) -> Result<std::vector<std::uint8_t>> { return fail("Blank receipt"); });
    ASSERT_FALSE(raw.ok());
    EXPECT_EQ(raw.error(), "Blank receipt");
    const Result<void> image = send(
        "XP-80C", false, 2, receipt_raster(10),
        [](const Raster&) -> Result<void> { return fail("Invalid receipt dimensions"); }, no_encoder);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error(), "Invalid receipt dimensions");
    // The service numbers every job it takes: the next one follows at once.
    ASSERT_TRUE(send("XP-80C", false, 1, receipt_raster(10), accept_all, no_encoder).ok());
    EXPECT_EQ(wait_for_jobs(xp_jobs(), kept + 1).size(), kept + 1);
    EXPECT_EQ(last_job(), before + 1);
}

TEST(SystemSend, AQueueRemovedAfterTheListingIsUnavailable) {
    // The queue is added, seen in the listing, then deleted. The sends therefore go to a name the
    // listing knew but the service no longer has.
    testing::admin("lpadmin", {"-p", "Gone", "-v", "file:///dev/null", "-E"});
    const auto listed = system_printers();
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_TRUE(std::any_of(listed->begin(), listed->end(), [](const SystemPrinter& p) { return p.name == "Gone"; }));
    testing::admin("lpadmin", {"-x", "Gone"});
    // Both modes must give the same text for the vanished queue.
    for (const bool raw : {false, true}) {
        const Result<void> sent = send("Gone", raw, 1, receipt_raster(10), accept_all,
                                       [](const Raster&) -> Result<std::vector<std::uint8_t>> {
                                           return std::vector<std::uint8_t>{1, 2, 3};
                                       });
        ASSERT_FALSE(sent.ok());
        EXPECT_EQ(sent.error(), "Printer is unavailable") << (raw ? "raw" : "image");
    }
}

TEST(SystemSend, ARefusedSecondCopyLeavesTheFirstPrinted) {
    const std::size_t before = captured(xp_jobs()).size();
    int checks = 0;
    // The queue stops taking jobs between the two copies.
    const Result<void> sent = send(
        "XP-80C", false, 2, receipt_raster(10),
        [&](const Raster&) -> Result<void> {
            // The second check runs after the first copy was handed over, so rejecting the queue
            // here lets only the first copy through.
            if (++checks == 2) testing::admin("cupsreject", {"XP-80C"});
            return {};
        },
        no_encoder);
    // Re-accepted before any assertion can return, so later tests find the queue taking jobs
    // again.
    testing::admin("cupsaccept", {"XP-80C"});
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), "System printer rejected the receipt");
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(wait_for_jobs(xp_jobs(), before + 1).size(), before + 1);
    // Waits a little longer to show that no second job arrives late.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(captured(xp_jobs()).size(), before + 1);
}

TEST(SystemSend, AFailedListingNeverBlocksPrintingButAFailedToolIsNamed) {
    testing::ServerOverride wedged(testing::wedged_server());
    for (const bool installed_check : {false, true}) {
        // The listing runs on its own thread because lpstat blocks on the wedged socket until it
        // is killed below.
        auto listing = std::async(std::launch::async, [installed_check]() -> Result<void> {
            if (installed_check) return ensure_installed("XP-80C", 30s);
            auto printers = system_printers(30s);
            if (!printers) return fail(printers.error());
            return {};
        });
        bool killed = false;
        // Polls up to 500 times at 10 ms intervals, about five seconds, for the lpstat child to
        // appear.
        for (int i = 0; i < 500 && !killed; ++i) {
            killed = testing::kill_child_tool("lpstat");
            if (!killed) std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(killed);
        const Result<void> result = listing.get();
        // ensure_installed must succeed despite the failed listing, while system_printers must
        // report it.
        if (installed_check) {
            EXPECT_TRUE(result.ok()) << result.error();
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), "Unable to list system printers");
        }
    }
}

TEST(SystemSend, AServiceThatStopsAnsweringEndsAtTheLimit) {
    testing::ServerOverride wedged(testing::wedged_server());
    for (const bool raw : {false, true}) {
        const auto start = std::chrono::steady_clock::now();
        const Result<void> sent = send(
            "XP-80C", raw, 3, receipt_raster(10), accept_all,
            [](const Raster&) -> Result<std::vector<std::uint8_t>> { return std::vector<std::uint8_t>{1}; }, 500ms);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(sent.ok());
        EXPECT_EQ(sent.error(), "System printer did not answer in time");
        EXPECT_GE(took, 500ms);
        // The time taken must reach the limit but stay well under 3 s.
        EXPECT_LT(took, 3s) << "one wedged tool ends the job";
    }
    // Finding an lpstat child still running here means a tool outlived the send.
    EXPECT_FALSE(testing::kill_child_tool("lpstat")) << "a tool stayed behind";
}

}  // namespace
}  // namespace zavo::printing
