#include "lib/menu.h"

#include "deployment.h"
#include "lib/windows.h"
#include "platform/log.h"
#include "platform/runtime.h"

namespace zavo {
namespace {

constexpr std::string_view kTarget = "zavo_crm_lib";

using platform::MenuEntry;

Task<void> show_settings_task() {
    auto shown = show_settings();
    if (!shown) log::warn(kTarget, "settings window: {}", shown.error());
    co_return;
}

}  // namespace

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

std::vector<platform::Submenu> app_menu(const MenuTexts& texts) {
    using platform::StandardItem;
    return {
        {"ZAVO CRM",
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
    return {MenuEntry::item("show", texts.show), MenuEntry::item("settings", texts.settings, "CmdOrCtrl+,"),
            MenuEntry::item("fullscreen", texts.fullscreen, "Ctrl+Cmd+F"), MenuEntry::line(),
            MenuEntry::item("quit", texts.quit, "CmdOrCtrl+Q")};
}

Result<void> install_menu_and_tray(platform::Shell& shell, std::string_view locale) {
    const MenuTexts& texts = menu_texts(locale);
    ZAVO_TRY(shell.set_menu(app_menu(texts), menu_action));
    ZAVO_TRY(shell.set_tray("ZAVO CRM", tray_menu(texts), menu_action));
    return {};
}

void menu_action(const std::string& id) {
    platform::Shell* shell = platform::shell();
    if (!shell) return;
    if (id == "show") {
        show_main();
    } else if (id == "quit") {
        shell->exit(0);
    } else if (id == "reload") {
        if (auto main = shell->window("main")) (void)main->navigate(std::string(deployment::kCrmRoot));
    } else if (id == "settings") {
        // The window is made on the main thread; the menu does not wait for it.
        Runtime::instance().spawn(show_settings_task());
    } else if (id == "fullscreen") {
        show_main();
        if (auto state = set_fullscreen(); !state) log::warn(kTarget, "fullscreen: {}", state.error());
    }
}

}  // namespace zavo
