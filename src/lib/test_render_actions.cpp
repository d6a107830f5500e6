/*
 * In test builds, registers three test actions that share one Renders record with the
 * receipt-window factory. render_start takes a fresh id, marks it pending and spawns run_render on
 * the executor, then returns the id at once. run_render times printing::render and stores the
 * outcome under that id. render_result answers null while the id is pending, then the outcome plus
 * every receipt label asked for so far, and forgets the id. receipt_window makes a window through
 * the same wrapped factory, so its label is recorded too.
 */
#ifdef ZAVO_TEST_HOOKS

#include "lib/test_render_actions.h"

#include <chrono>
#include <map>
#include <mutex>

#include "platform/test_actions.h"
#include "printing/render.h"

namespace zavo {
namespace {

using nlohmann::json;

// Shared through a shared_ptr by the actions, the factory wrapper and each running render; the
// mutex guards every member, and a nullopt result means the render is still running.
struct Renders {
    std::mutex mutex;
    std::map<std::uint64_t, std::optional<json>> results;
    std::uint64_t next = 1;
    std::vector<std::string> labels;  // of every receipt window asked for, in order
};

// Two lowercase digits per byte, high nibble first: 165 >> 4 is 10, giving 'a', and 165 & 15 is 5,
// giving "a5".
std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return text;
}

// "size" is the pixel byte count and is sent even when the hex pixels are not.
json outcome(const Result<printing::Raster>& rendered, double ms, bool with_pixels) {
    if (!rendered) return {{"ok", false}, {"error", rendered.error()}, {"ms", ms}};
    json out{{"ok", true}, {"width", rendered->width}, {"height", rendered->height}, {"ms", ms}};
    out["size"] = rendered->pixels.size();
    if (with_pixels) out["pixels"] = hex(rendered->pixels);
    return out;
}

async::Task<void> run_render(platform::Shell& shell, printing::RenderState& state, std::shared_ptr<Renders> renders,
                             std::uint64_t id, std::string html, std::uint16_t width, bool with_pixels) {
    const auto started = std::chrono::steady_clock::now();
    auto rendering = printing::render(shell, state, std::move(html), width);
    Result<printing::Raster> rendered = co_await std::move(rendering);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    json result = outcome(rendered, ms, with_pixels);
    // The lock is taken only after the render finishes, so render_result never waits on a render.
    std::lock_guard lock(renders->mutex);
    renders->results[id] = std::move(result);
}

}  // namespace

void add_render_test_actions(platform::Shell& shell, printing::RenderState& state,
                             const asio::any_io_executor& executor) {
    auto renders = std::make_shared<Renders>();
    // The earlier factory is captured by value as `made`, so the wrapper calls it and not itself;
    // the label is recorded under the lock, and the factory runs after the lock is released.
    state.window_options = [made = state.window_options, renders](const std::string& label) {
        {
            std::lock_guard lock(renders->mutex);
            renders->labels.push_back(label);
        }
        return made(label);
    };
    platform::test_actions::add("render_start", [&shell, &state, executor, renders](const json& request) {
        std::uint64_t id = 0;
        {
            std::lock_guard lock(renders->mutex);
            // Ids start at 1, so the 0 that render_result uses for a missing id never matches and
            // answers "no such render".
            id = renders->next++;
            renders->results[id] = std::nullopt;
        }
        // Defaults when the request leaves them out: empty html, width 576, no pixels.
        async::spawn_on(executor,
                        run_render(shell, state, renders, id, request.value("html", ""),
                                   request.value("width", std::uint16_t(576)), request.value("pixels", false)));
        return Result<json>(json(id));
    });
    platform::test_actions::add("render_result", [renders](const json& request) -> Result<json> {
        std::lock_guard lock(renders->mutex);
        auto found = renders->results.find(request.value("id", std::uint64_t(0)));
        if (found == renders->results.end()) return fail("no such render");
        if (!found->second) return json();
        json result = std::move(*found->second);
        result["labels"] = renders->labels;
        // A result is handed out once; asking again with the same id fails with "no such render".
        renders->results.erase(found);
        return result;
    });
    platform::test_actions::add("receipt_window", [&shell, &state](const json& request) -> Result<json> {
        ZAVO_TRY(shell.create_window(state.window_options(request.value("label", ""))));
        return json();
    });
}

}  // namespace zavo

#endif  // ZAVO_TEST_HOOKS
