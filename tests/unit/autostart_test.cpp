// Launch at login: the XDG autostart entry and its Exec quoting, and the
// macOS launch-agent property list as a format.
#include "platform/os/autostart.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zavo {
namespace {

using testing::read_bytes;
using testing::TempDir;

// Reads an expected output file from unit/golden under ZAVO_TESTS_DIR.
std::string golden(const char* name) {
    return read_bytes(std::filesystem::path(ZAVO_TESTS_DIR) / "unit/golden" / name);
}

// For "/opt/a\"b/x" the quote first becomes \" and the string value then doubles the backslash,
// giving \\". A newline in the path comes out as the two characters \n.
TEST(Autostart, ExecQuotesThePathByTheDesktopEntryRules) {
    // Quoted argument: \" \` \$ \\ escaped; then the string value doubles every
    // backslash and every percent sign.
    const std::pair<std::string, std::string> rows[] = {
        {"/usr/bin/zavo-crm", R"("/usr/bin/zavo-crm")"},
        {"/opt/ZAVO CRM/zavo-crm", R"("/opt/ZAVO CRM/zavo-crm")"},
        {"/opt/a\"b/x", R"("/opt/a\\"b/x")"},
        {"/opt/$HOME/`x`", R"("/opt/\\$HOME/\\`x\\`")"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
        {"/opt/100%/x", R"("/opt/100%%/x")"},
        {"/opt/line\nbreak", R"("/opt/line\nbreak")"},
    };
    for (const auto& [path, exec] : rows) EXPECT_EQ(os::desktop_exec(path), exec) << path;
}

TEST(Autostart, EntryAndPropertyListMatchTheGoldenFiles) {
    EXPECT_EQ(os::desktop_entry("ZAVO CRM", "/opt/ZAVO CRM/zavo-crm"), golden("autostart.desktop"));
    EXPECT_EQ(os::launch_agent_plist("ZAVO CRM", "/Applications/ZAVO CRM.app/Contents/MacOS/ZAVO CRM"),
              golden("launch-agent.plist"));
    // '&', '<' and '>' in the path are written as XML entities inside the plist string.
    EXPECT_NE(os::launch_agent_plist("ZAVO CRM", "/Apps/R&D <1>/x").find("<string>/Apps/R&amp;D &lt;1&gt;/x</string>"),
              std::string::npos);
}

// The missing config/autostart directories are made by enable, and disable succeeds whether or not
// the entry is there.
TEST(Autostart, EntryExistsExactlyWhileEnabled) {
    TempDir dir;
    os::XdgAutostart login(dir / "config" / "autostart" / "ZAVO CRM.desktop", "ZAVO CRM", "/usr/bin/zavo-crm");
    EXPECT_FALSE(login.is_enabled().value());
    ASSERT_TRUE(login.enable());
    EXPECT_TRUE(login.is_enabled().value());
    EXPECT_EQ(read_bytes(login.entry()), os::desktop_entry("ZAVO CRM", "/usr/bin/zavo-crm"));
    ASSERT_TRUE(login.enable()) << "enabling twice rewrites the same entry";
    ASSERT_TRUE(login.disable());
    EXPECT_FALSE(login.is_enabled().value());
    EXPECT_TRUE(login.disable()) << "an entry removed by the user counts as disabled";

    // A regular file where a directory must go makes enable fail with an error that carries an OS
    // error code.
    dir.put("config/autostart-file", "x");
    os::XdgAutostart blocked(dir / "config" / "autostart-file" / "ZAVO CRM.desktop", "ZAVO CRM", "/usr/bin/zavo-crm");
    auto enabled = blocked.enable();
    ASSERT_FALSE(enabled);
    EXPECT_NE(enabled.error().find("(os error "), std::string::npos) << enabled.error();
}

// XDG_CONFIG_HOME decides where the entry goes, and its old value is put back so later tests see
// the same environment.
TEST(Autostart, EntryLiesInTheConfigurationHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string previous = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/home/u/.cfg", 1);
    EXPECT_EQ(os::autostart_entry_path("ZAVO CRM").value(), "/home/u/.cfg/autostart/ZAVO CRM.desktop");
    if (saved)
        setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    // current_executable names the running test binary.
    auto program = os::current_executable();
    ASSERT_TRUE(program);
    EXPECT_EQ(program->filename(), "zavo_unit_tests");
}

}  // namespace
}  // namespace zavo
