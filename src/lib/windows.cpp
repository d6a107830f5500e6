/*
 * Builds window options and runs show, focus and full-screen operations on windows that
 * platform::Shell finds by label. settings_window_options and receipt_window_options fill
 * WindowOptions for window creation. show_main and show_settings act on an existing window when
 * one is found; show_settings creates the settings window otherwise, sized from the primary
 * monitor by settings_window_size. set_fullscreen reads the main window's full-screen state and
 * flips it.
 */
#include "lib/windows.h"

#include <algorithm>

#include "deployment.h"
#include "lib/browser_args.h"
#include "lib/navigation.h"

namespace zavo {
namespace {

constexpr const char* kNoMainWindow = "No main window";

platform::WindowOptions settings_window_options(const std::optional<platform::Monitor>& monitor) {
    platform::WindowOptions options;
    options.label = std::string(deployment::kSettingsWindow);
    options.url = std::string(deployment::kSettingsPage);
    options.title = std::string(deployment::kProductName);
    options.dark_theme = true;
    options.background = 0x212121;
    options.centered = true;
    options.inner_size = settings_window_size(monitor);
    // This minimum equals the lower clamp bounds of settings_window_size, so the initial size is
    // never below it.
    options.min_inner_size = platform::Size{420, 400};
    options.browser_args = std::string(kBrowserArgs);
    options.on_navigation = only_local_navigation;
    options.on_new_window = deny_new_window;
    options.reload_when_web_process_ends = true;
    return options;
}

}  // namespace

platform::WindowOptions receipt_window_options(const std::string& label) {
    platform::WindowOptions options;
    options.label = label;
    options.url = std::string(deployment::kReceiptPage);
    options.title = "ZAVO receipt";
    options.inner_size = platform::Size{600, 800};
    options.visible = false;
    // Measured: a never-realized view lays out at width 0; a warm process
    // saves ~150 ms and ~75 MB, and one shared with the CRM page stalls it
    // at every ticket; GPU compositing makes reading the canvas back 10-40
    // times slower; font DPI scaling would change the raster.
    options.realize_hidden = true;
    options.process_pool = std::string(kReceiptPool);
    options.hardware_acceleration = false;
    options.zoom_to_96_dpi = true;
    options.browser_args = std::string(kBrowserArgs);
    options.on_navigation = only_local_navigation;
    options.on_new_window = deny_new_window;
    return options;
}

void show_main(platform::Shell& shell) {
    platform::WindowPtr main = shell.window(std::string(deployment::kMainWindow));
    // A missing main window is ignored silently. The three results are discarded, so a failure in
    // one step does not stop the steps after it.
    if (!main) return;
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
}

platform::Size settings_window_size(const std::optional<platform::Monitor>& monitor) {
    if (!monitor || monitor->scale <= 0) return {760, 880};
    // Example: a 1920 x 1040 work area at scale 2 gives 960 - 24 = 936, clamped to 760, and 520 -
    // 24 = 496, which stays within 400-880.
    double width = monitor->work_width / monitor->scale - 24;
    double height = monitor->work_height / monitor->scale - 24;
    return {std::clamp(width, 420.0, 760.0), std::clamp(height, 400.0, 880.0)};
}

Result<void> show_settings(platform::Shell& shell) {
    // Reusing the window found by label keeps at most one settings window open.
    if (platform::WindowPtr settings = shell.window(std::string(deployment::kSettingsWindow))) {
        ZAVO_TRY(settings->show());
        ZAVO_TRY(settings->set_focus());
        return {};
    }
    // A failure to create the window reaches the caller through ZAVO_TRY.
    ZAVO_TRY(shell.create_window(settings_window_options(shell.primary_monitor())));
    return {};
}

Result<bool> set_fullscreen(platform::Shell& shell) {
    platform::WindowPtr main = shell.window(std::string(deployment::kMainWindow));
    if (!main) return fail(kNoMainWindow);
    // If the state cannot be read, the function returns the error before anything is changed.
    const bool was = ZAVO_TRY(main->is_fullscreen());
    ZAVO_TRY(main->set_fullscreen(!was));
    // The result of maximize is discarded, so a failed maximize still reports the new state, which
    // is false.
    if (was) (void)main->maximize();
    return !was;
}

}  // namespace zavo
