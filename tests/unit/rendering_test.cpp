/*
 * Checks how drawing is chosen. choose_rendering takes the LIBGL_ALWAYS_SOFTWARE value and a list
 * of render nodes and returns whether to draw in software, with a reason. gpu_facts builds that
 * node list by listing a device folder and reading each node's driver link in a sysfs folder.
 * FakeDrm lays out both folders in a temporary directory, so gpu_facts reads them instead of the
 * system's.
 */
#include "platform/rendering.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zavo::platform {
namespace {

namespace fs = std::filesystem;

// Nodes are usable unless the caller says otherwise, so most rows spell out only a name and a
// driver.
RenderNode node(std::string name, std::string driver, bool usable = true) {
    return {std::move(name), std::move(driver), usable};
}

// Software is chosen when no usable node exists, when only vgem is present, or when the variable
// reads 1, true or Yes in any case. A node whose driver is empty still counts as a GPU.
TEST(Rendering, SoftwareWhereGlHasNoGpuBehindIt) {
    struct Row {
        const char* name;
        std::optional<std::string> always_software;
        std::vector<RenderNode> nodes;
        bool software;
        const char* reason_has;
    };
    const Row rows[] = {
        {"no render node at all", std::nullopt, {}, true, "no GPU render node"},
        {"a node this user may not open",
         std::nullopt,
         {node("renderD128", "i915", false)},
         true,
         "no GPU render node"},
        {"an Intel GPU", std::nullopt, {node("renderD128", "i915")}, false, "renderD128 (i915)"},
        {"an AMD GPU", std::nullopt, {node("renderD128", "amdgpu")}, false, "amdgpu"},
        {"a node whose driver is unknown", std::nullopt, {node("renderD128", "")}, false, "driver unknown"},
        {"virtual GEM only", std::nullopt, {node("renderD128", "vgem")}, true, "without a GPU only (vgem)"},
        {"virtual GEM beside a GPU",
         std::nullopt,
         {node("renderD128", "vgem"), node("renderD129", "nouveau")},
         false,
         "renderD129 (nouveau)"},
        {"usable GPU beside a locked one",
         std::nullopt,
         {node("renderD128", "amdgpu", false), node("renderD129", "i915")},
         false,
         "renderD129 (i915)"},
        // Mesa's reading of the variable: these are true...
        {"LIBGL_ALWAYS_SOFTWARE=1", "1", {node("renderD128", "i915")}, true, "LIBGL_ALWAYS_SOFTWARE"},
        {"LIBGL_ALWAYS_SOFTWARE=true", "true", {node("renderD128", "i915")}, true, "LIBGL_ALWAYS_SOFTWARE"},
        {"LIBGL_ALWAYS_SOFTWARE=Yes", "Yes", {node("renderD128", "i915")}, true, "LIBGL_ALWAYS_SOFTWARE"},
        // ...and anything else is false.
        {"LIBGL_ALWAYS_SOFTWARE=0", "0", {node("renderD128", "i915")}, false, "i915"},
        {"LIBGL_ALWAYS_SOFTWARE empty", "", {node("renderD128", "i915")}, false, "i915"},
        {"LIBGL_ALWAYS_SOFTWARE=no", "no", {node("renderD128", "i915")}, false, "i915"},
    };
    // The node list is passed as given, so the order within a row decides which node the reason
    // names. In the vgem row, for example, renderD129 (nouveau) is named although it comes second.
    for (const Row& row : rows) {
        RenderingChoice choice = choose_rendering({row.always_software, row.nodes});
        EXPECT_EQ(choice.software, row.software) << row.name;
        // The reason is matched by substring only, so its wording around the node and driver may
        // change without breaking these rows.
        EXPECT_NE(choice.reason.find(row.reason_has), std::string::npos) << row.name << ": " << choice.reason;
    }
}

// A device folder and a sysfs folder as the kernel lays them out.
class FakeDrm {
public:
    // Both folders must exist before add writes into them; create_directories also makes the
    // temporary parent's subfolders.
    FakeDrm() {
        fs::create_directories(dev());
        fs::create_directories(sys());
    }
    fs::path dev() const { return dir_ / "dev-dri"; }
    fs::path sys() const { return dir_ / "sys-drm"; }

    void add(const std::string& name, const std::string& driver) {
        // A single NUL byte is enough: the file only has to exist and open, and it is never used
        // as a device.
        std::ofstream(dev() / name).put('\0');
        fs::create_directories(sys() / name / "device");
        // The link's target under bus/pci/drivers is never created, so the link dangles. gpu_facts
        // must therefore take the driver name from the link text itself. An empty driver leaves no
        // link at all, which reads back as "".
        if (!driver.empty())
            fs::create_directory_symlink("../../../bus/pci/drivers/" + driver, sys() / name / "device" / "driver");
    }

private:
    testing::TempDir dir_;
};

TEST(Rendering, ReadsRenderNodesAndTheirDrivers) {
    FakeDrm drm;
    // Only renderD* entries count, which is why three nodes come back from four files.
    drm.add("card0", "i915");  // a display node: not a render node
    drm.add("renderD129", "vgem");
    drm.add("renderD128", "i915");
    drm.add("renderD130", "");
    GpuFacts facts = gpu_facts(drm.dev(), drm.sys());
    ASSERT_EQ(facts.render_nodes.size(), 3u);
    // The nodes were added out of order (129, 128, 130), yet they come back sorted by name.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"renderD128", "i915"}, {"renderD129", "vgem"}, {"renderD130", ""}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(facts.render_nodes[i].name, expected[i].first);
        EXPECT_EQ(facts.render_nodes[i].driver, expected[i].second);
        EXPECT_TRUE(facts.render_nodes[i].usable) << expected[i].first;
    }
}

TEST(Rendering, ANodeThatCannotBeOpenedIsNotUsable) {
    FakeDrm drm;
    drm.add("renderD128", "i915");
    // A device that went away between the listing and the check.
    fs::create_symlink(drm.dev() / "gone", drm.dev() / "renderD129");
    GpuFacts facts = gpu_facts(drm.dev(), drm.sys());
    ASSERT_EQ(facts.render_nodes.size(), 2u);
    EXPECT_TRUE(facts.render_nodes[0].usable);
    EXPECT_FALSE(facts.render_nodes[1].usable);
}

TEST(Rendering, NoDeviceFolderMeansNoNodes) {
    testing::TempDir dir;
    // Missing folders yield an empty list rather than an error, which choose_rendering then turns
    // into software drawing.
    EXPECT_TRUE(gpu_facts(dir / "missing", dir / "missing-too").render_nodes.empty());
}

}  // namespace
}  // namespace zavo::platform
