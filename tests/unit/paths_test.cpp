#include "platform/os/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zavo {
namespace {

// Sets (or unsets, for nullopt) an environment variable for one scope.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvVar() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Paths, XdgVariablesWhenAbsoluteElseUnderHome) {
    struct Row {
        std::optional<std::string> config_home;
        std::optional<std::string> data_home;
        std::optional<std::string> cache_home;
        const char* config;
        const char* logs;
        const char* cache;
    };
    const Row rows[] = {
        {"/xdg/config", "/xdg/data", "/xdg/cache", "/xdg/config/am.zavo.crm", "/xdg/data/am.zavo.crm/logs",
         "/xdg/cache/am.zavo.crm"},
        {std::nullopt, std::nullopt, std::nullopt, "/home/kassa/.config/am.zavo.crm",
         "/home/kassa/.local/share/am.zavo.crm/logs", "/home/kassa/.cache/am.zavo.crm"},
        {"", "", "", "/home/kassa/.config/am.zavo.crm", "/home/kassa/.local/share/am.zavo.crm/logs",
         "/home/kassa/.cache/am.zavo.crm"},
        {"relative/config", "data", "cache", "/home/kassa/.config/am.zavo.crm",
         "/home/kassa/.local/share/am.zavo.crm/logs", "/home/kassa/.cache/am.zavo.crm"},
    };
    EnvVar home("HOME", "/home/kassa");
    for (const Row& row : rows) {
        EnvVar config_home("XDG_CONFIG_HOME", row.config_home);
        EnvVar data_home("XDG_DATA_HOME", row.data_home);
        EnvVar cache_home("XDG_CACHE_HOME", row.cache_home);
        const auto config = os::config_dir("am.zavo.crm");
        const auto logs = os::log_dir("am.zavo.crm");
        const auto cache = os::cache_dir("am.zavo.crm");
        ASSERT_TRUE(config && logs && cache);
        EXPECT_EQ(config->string(), row.config);
        EXPECT_EQ(logs->string(), row.logs);
        EXPECT_EQ(cache->string(), row.cache);
    }
}

}  // namespace
}  // namespace zavo
