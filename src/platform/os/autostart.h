#pragma once
// Launch at login. On Linux an XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/<product>.desktop" that runs the program; the
// entry exists exactly while launch at login is on. The macOS launch-agent
// property list is built here too, as a format.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zavo::os {

class LaunchAtLogin {
public:
    virtual ~LaunchAtLogin() = default;
    virtual Result<bool> is_enabled() = 0;
    virtual Result<void> enable() = 0;
    virtual Result<void> disable() = 0;
};

class XdgAutostart final : public LaunchAtLogin {
public:
    XdgAutostart(std::filesystem::path entry, std::string product, std::filesystem::path program)
        : entry_(std::move(entry)), product_(std::move(product)), program_(std::move(program)) {}

    Result<bool> is_enabled() override;
    Result<void> enable() override;
    // An entry that is already gone counts as disabled.
    Result<void> disable() override;

    const std::filesystem::path& entry() const { return entry_; }

private:
    std::filesystem::path entry_;
    std::string product_;
    std::filesystem::path program_;
};

// "$XDG_CONFIG_HOME/autostart/<product>.desktop", else under ~/.config.
Result<std::filesystem::path> autostart_entry_path(std::string_view product);

// The canonical path of the running executable.
Result<std::filesystem::path> current_executable();

// The desktop entry that starts `program` at login, its path quoted by the
// Desktop Entry rules for the Exec key.
std::string desktop_entry(std::string_view product, const std::filesystem::path& program);

// The Exec value for a program run without arguments.
std::string desktop_exec(const std::filesystem::path& program);

// The launch-agent property list: Label, ProgramArguments, RunAtLoad.
std::string launch_agent_plist(std::string_view label, const std::filesystem::path& program);

// The service of this process under the product's name. Errors (no home
// directory, no executable path) surface from its operations.
std::unique_ptr<LaunchAtLogin> launch_at_login(std::string_view product);

}  // namespace zavo::os
