#pragma once
// The settings subsystem's part of the application state: the settings in
// memory with the path of their file, and the last printer used.
#include <filesystem>
#include <string>

#include "config/config.h"
#include "platform/async/guarded.h"
#include "platform/result.h"

namespace zavo {

struct ConfigState {
    // What start-up read: the file's path, the settings, the last printer.
    struct Init {
        std::filesystem::path path;
        Config config;
        std::string last_printer;
    };
    explicit ConfigState(Init init)
        : path(std::move(init.path)), config(std::move(init.config)), last_printer(std::move(init.last_printer)) {}

    const std::filesystem::path path;  // "settings.json"
    async::Guarded<Config> config;
    async::Guarded<std::string> last_printer;
};

// A copy of the current settings taken under the settings lock.
Result<Config> config_value(ConfigState& state);

}  // namespace zavo
