#pragma once
// Whether web views may composite with the GPU.
//
// Where GL would fall back to a software renderer (llvmpipe), WebKit's
// accelerated path compiles shaders and composites on the CPU: a first frame
// about a second after start and twice the web process's memory, against a
// plain software-painted page that draws in half the time. Many tills have
// no working GPU driver, so every view paints in software there; with a real
// GPU the toolkit's default stays.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zavo::platform {

// One DRM render node the system offers.
struct RenderNode {
    std::string name;     // "renderD128"
    std::string driver;   // kernel driver, "i915"; empty when unknown
    bool usable = false;  // this user may open it for reading and writing
};

// What decides the rendering path, gathered from the system.
struct GpuFacts {
    std::optional<std::string> libgl_always_software;  // the variable's value, when set
    std::vector<RenderNode> render_nodes;
};

struct RenderingChoice {
    bool software = false;
    std::string reason;  // for the log: what the choice rests on
};

// Software when GL is told to render in software (LIBGL_ALWAYS_SOFTWARE
// true), when no render node is usable, or when every usable node belongs to
// a driver without a GPU behind it (vgem, vkms); else the default.
RenderingChoice choose_rendering(const GpuFacts& facts);

// Reads the render nodes from dev_dri ("renderD*") and their kernel drivers
// from sys_drm ("<node>/device/driver", a link named after the driver), and
// the environment. Never fails: what cannot be read is left out or empty.
GpuFacts gpu_facts(const std::filesystem::path& dev_dri = "/dev/dri",
                   const std::filesystem::path& sys_drm = "/sys/class/drm");

}  // namespace zavo::platform
