// The setup hook: loads state, builds AppState and opens window `main`.
#include "lib/setup.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "deployment.h"
#include "lib/app_state.h"
#include "lib/bridge_script.h"
#include "lib/window_state_service.h"
#include "manifest/identity.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace zavo {
namespace {

constexpr std::size_t kLastPrinterChars = 300;

// The browser-argument string every window of the application receives.
constexpr std::string_view kBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    "--autoplay-policy=no-user-gesture-required --disable-background-timer-throttling "
    "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows";

#if defined(__APPLE__)
constexpr std::string_view kPlatformName = "macos";
#else
constexpr std::string_view kPlatformName = "linux";
#endif

std::string start_page() {
    return std::string(deployment::kScheme) + "://" + std::string(deployment::kLocalHost) + "/index.html";
}

platform::WindowOptions main_window_options(std::string init_script) {
    platform::WindowOptions options;
    options.label = "main";
    options.url = start_page();
    options.title = "ZAVO CRM";
    options.inner_size = platform::Size{1280, 850};
    options.min_inner_size = platform::Size{600, 400};
    options.dark_theme = true;
    options.background = 0x212121;
    options.background_throttling = false;
    options.browser_args = std::string(kBrowserArgs);
    options.init_script = std::move(init_script);
    return options;
}

// With close to tray on, closing window `main` hides it instead.
bool allow_main_close(WindowStateService& window_state) {
    window_state.capture();
    AppState* state = app_state();
    if (!state) return true;
    auto config = config_value(*state);
    if (!config || !config->closeToTray) return true;
    if (auto main = platform::shell()->window("main")) (void)main->hide();
    return false;
}

// UTF-8 aware: keeps whole characters.
std::string first_chars(const std::string& text, std::size_t count) {
    std::size_t bytes = 0;
    for (std::size_t chars = 0; bytes < text.size() && chars < count; ++chars) {
        unsigned char lead = static_cast<unsigned char>(text[bytes]);
        bytes += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    return text.substr(0, std::min(bytes, text.size()));
}

}  // namespace

std::string read_last_printer(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return "";
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad() || !g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return "";
    const char* spaces = " \t\n\r\f\v";
    std::size_t begin = text.find_first_not_of(spaces);
    if (begin == std::string::npos) return "";
    std::size_t end = text.find_last_not_of(spaces);
    return first_chars(text.substr(begin, end - begin + 1), kLastPrinterChars);
}

std::string native_info() {
    return nlohmann::ordered_json{{"platform", kPlatformName}, {"version", manifest::identity().version}}.dump();
}

Result<void> run_setup(platform::Shell& shell, WindowStateService& window_state) {
    // 1. The configuration directory.
    auto dir = config_dir(deployment::kIdentifier);
    if (!dir) return fail(dir.error());
    window_state.set_directory(dir.value());

    // 2-6. Settings and records; the last printer is read here.
    std::filesystem::path settings_path = dir.value() / "settings.json";
    std::string last_printer = read_last_printer((dir.value() / "last-printer").string());

    // 7. The one shared state.
    manage_state(std::make_unique<AppState>(settings_path, Config{}, Journal{}, std::string(), last_printer,
                                            Attempts{}));

    // 10. The start line.
    log::info("zavo_crm_lib", "ZAVO CRM {} started", manifest::identity().version);

    // 12-13. Window `main` with the bridge script.
    auto main = shell.create_window(main_window_options(bridge_script(native_info())));
    if (!main) return fail(main.error());
    window_state.apply(*main.value(), shell.monitor_areas());
    window_state.track(main.value());

    // 14. Maximized; a failure is ignored.
    (void)main.value()->maximize();

    // 15. The close handler.
    main.value()->on_close_requested([&window_state] { return allow_main_close(window_state); });
    return {};
}

}  // namespace zavo
