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
#include "lib/browser_args.h"
#include "lib/menu.h"
#include "lib/navigation.h"
#include "lib/window_state_service.h"
#include "manifest/identity.h"
#include "platform/log.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace zavo {
namespace {

constexpr std::size_t kLastPrinterChars = 300;
// The largest "last-printer" that is read; a printer key is at most a few
// hundred bytes.
constexpr std::size_t kMaxLastPrinterBytes = 64 << 10;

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
    attach_main_rules(options);
    options.menu_bar = true;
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
    auto read = platform::read_file(path, kMaxLastPrinterBytes);
    if (!read) return "";
    const std::string& text = read.value();
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return "";
    return first_chars(std::string(utf8::trim(text)), kLastPrinterChars);
}

std::string native_info() {
    return nlohmann::ordered_json{{"platform", kPlatformName}, {"version", manifest::identity().version}}.dump();
}

Result<void> run_setup(platform::Shell& shell, WindowStateService& window_state) {
    // 1. The configuration directory.
    auto dir = config_dir(deployment::kIdentifier);
    if (!dir) return fail(dir.error());
    window_state.set_directory(dir.value());

    // 2-6. Settings and records from the configuration directory; a missing
    // file gives the defaults. The last printer is read here.
    std::filesystem::path settings_path = dir.value() / "settings.json";
    Config config = Config::load(settings_path);
    Journal journal = Journal::load(dir.value() / "print-journal.json");
    std::string device_id = journal::device_id(dir.value() / "device-id");
    Attempts attempts = Attempts::load(dir.value() / "auto-print-attempts.json");
    std::string last_printer = read_last_printer((dir.value() / "last-printer").string());

    // 7. The one shared state.
    manage_state(std::make_unique<AppState>(settings_path, std::move(config), std::move(journal),
                                            std::move(device_id), last_printer, std::move(attempts)));

    // 8-9. The menu and the tray, in the saved language.
    auto settings = config_value(*app_state());
    ZAVO_TRY(install_menu_and_tray(shell, settings ? settings->locale : std::string()));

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
