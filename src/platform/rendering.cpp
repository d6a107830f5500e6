#include "platform/rendering.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace zavo::platform {
namespace {

namespace fs = std::filesystem;

// Kernel drivers that offer a render node without any GPU behind it: GL on
// them is the software renderer.
constexpr std::array<std::string_view, 2> kDriversWithoutGpu = {"vgem", "vkms"};

// Mesa reads the variable as a boolean: these texts are true, any other false.
bool mesa_true(const std::string& value) {
    for (const char* yes : {"1", "true", "y", "yes"})
        if (strcasecmp(value.c_str(), yes) == 0) return true;
    return false;
}

bool without_gpu(const RenderNode& node) {
    return std::find(kDriversWithoutGpu.begin(), kDriversWithoutGpu.end(), node.driver) != kDriversWithoutGpu.end();
}

std::string driver_of(const fs::path& sys_drm, const std::string& node) {
    std::error_code error;
    fs::path target = fs::read_symlink(sys_drm / node / "device" / "driver", error);
    return error ? std::string() : target.filename().string();
}

}  // namespace

RenderingChoice choose_rendering(const GpuFacts& facts) {
    if (facts.libgl_always_software && mesa_true(*facts.libgl_always_software))
        return {true, "LIBGL_ALWAYS_SOFTWARE is set"};
    std::vector<const RenderNode*> usable;
    for (const RenderNode& node : facts.render_nodes)
        if (node.usable) usable.push_back(&node);
    if (usable.empty()) return {true, "no GPU render node this user may open"};
    auto gpu = std::find_if(usable.begin(), usable.end(), [](const RenderNode* node) { return !without_gpu(*node); });
    if (gpu == usable.end())
        return {true, "render nodes of drivers without a GPU only (" + usable.front()->driver + ")"};
    const std::string driver = (*gpu)->driver.empty() ? "driver unknown" : (*gpu)->driver;
    return {false, "GPU render node " + (*gpu)->name + " (" + driver + ")"};
}

GpuFacts gpu_facts(const fs::path& dev_dri, const fs::path& sys_drm) {
    GpuFacts facts;
    // Read on the main thread before any thread that could change the environment starts.
    if (const char* value = std::getenv("LIBGL_ALWAYS_SOFTWARE"))  // NOLINT(concurrency-mt-unsafe)
        facts.libgl_always_software = value;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dev_dri, error)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with("renderD")) continue;
        bool usable = ::access(entry.path().c_str(), R_OK | W_OK) == 0;
        facts.render_nodes.push_back({name, driver_of(sys_drm, name), usable});
    }
    std::sort(facts.render_nodes.begin(), facts.render_nodes.end(),
              [](const RenderNode& a, const RenderNode& b) { return a.name < b.name; });
    return facts;
}

}  // namespace zavo::platform
