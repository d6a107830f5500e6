/*
 * Builds the menu bar and the tray from localized texts and routes their item identifiers to
 * menu_action. Both menus share one handler that captures the shell by reference, so the shell
 * must outlive them. The identifiers given to MenuEntry::item here must match the strings that
 * menu_action compares.
 */
#include "lib/menu.h"

#include "core/log_target.h"
#include "deployment.h"
#include "lib/windows.h"
#include "platform/log.h"

namespace zavo {
namespace {

using platform::MenuEntry;

// Posted work has no caller to answer, so a failure is only logged.
void show_settings_logged(platform::Shell& shell) {
    auto shown = show_settings(shell);
    if (!shown) log::warn(kAppLogTarget, "settings window: {}", shown.error());
}

}  // namespace

// The texts are function statics, so the returned reference stays valid for the whole run.
const MenuTexts& menu_texts(std::string_view locale) {
    static const MenuTexts russian{"Открыть CRM", "Настройки приложения…", "Перезагрузить", "Полный экран", "Выйти",
                                   "Правка"};
    static const MenuTexts english{"Open CRM", "App settings…", "Reload", "Full screen", "Quit", "Edit"};
    static const MenuTexts armenian{"Բացել CRM-ը", "Հավելվածի կարգավորումներ…", "Թարմացնել", "Լիաէկրան", "Ելք",
                                    "Խմբագրել"};
    if (locale == "am") return armenian;
    if (locale == "en") return english;
    return russian;
}

// The first submenu is titled with the product name, not a translated text; Edit takes its title
// from the locale.
std::vector<platform::Submenu> app_menu(const MenuTexts& texts) {
    using platform::StandardItem;
    return {
        {std::string(deployment::kProductName),
         {MenuEntry::item("show", texts.show), MenuEntry::item("settings", texts.settings, "CmdOrCtrl+,"),
          MenuEntry::item("reload", texts.reload, "CmdOrCtrl+R"),
          MenuEntry::item("fullscreen", texts.fullscreen, "Ctrl+Cmd+F"), MenuEntry::line(),
          MenuEntry::item("quit", texts.quit, "CmdOrCtrl+Q")}},
        {texts.edit,
         {MenuEntry::builtin(StandardItem::Undo), MenuEntry::builtin(StandardItem::Redo), MenuEntry::line(),
          MenuEntry::builtin(StandardItem::Cut), MenuEntry::builtin(StandardItem::Copy),
          MenuEntry::builtin(StandardItem::Paste), MenuEntry::builtin(StandardItem::SelectAll)}},
    };
}

std::vector<MenuEntry> tray_menu(const MenuTexts& texts) {
    // The tray has no reload item.
    return {MenuEntry::item("show", texts.show), MenuEntry::item("settings", texts.settings, "CmdOrCtrl+,"),
            MenuEntry::item("fullscreen", texts.fullscreen, "Ctrl+Cmd+F"), MenuEntry::line(),
            MenuEntry::item("quit", texts.quit, "CmdOrCtrl+Q")};
}

Result<void> install_menu_and_tray(platform::Shell& shell, std::string_view locale) {
    const MenuTexts& texts = menu_texts(locale);
    auto on_item = [&shell](const std::string& id) { menu_action(shell, id); };
    // A failing menu returns its error before the tray is set.
    ZAVO_TRY(shell.set_menu(app_menu(texts), on_item));
    ZAVO_TRY(shell.set_tray(std::string(deployment::kProductName), tray_menu(texts), on_item));
    return {};
}

void menu_action(platform::Shell& shell, const std::string& id) {
    if (id == "show") {
        show_main(shell);
    } else if (id == "quit") {
        shell.exit(0);
    } else if (id == "reload") {
        // Reload sends window main to the CRM root rather than reloading its current page; without
        // a main window it does nothing.
        if (auto main = shell.window(std::string(deployment::kMainWindow)))
            (void)main->navigate(std::string(deployment::kCrmRoot));
    } else if (id == "settings") {
        // The window is made later on the main loop; the menu does not wait for it.
        shell.post([&shell] { show_settings_logged(shell); });
    } else if (id == "fullscreen") {
        // The main window is shown first, then set_fullscreen is called; its failure is logged,
        // not returned.
        show_main(shell);
        if (auto state = set_fullscreen(shell); !state) log::warn(kAppLogTarget, "fullscreen: {}", state.error());
    }
}

}  // namespace zavo
