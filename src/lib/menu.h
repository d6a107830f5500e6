#pragma once
// The application menu and the tray icon, in the saved interface language.
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/shell.h"

namespace zavo {

// The texts of the menu and tray items in one language.
struct MenuTexts {
    std::string show, settings, reload, fullscreen, quit, edit;
};

// "am" gives Armenian, "en" English, anything else Russian.
const MenuTexts& menu_texts(std::string_view locale);

// The menu bar: "ZAVO CRM" (show, settings, reload, fullscreen, separator,
// quit) and the Edit submenu with the platform's standard items.
std::vector<platform::Submenu> app_menu(const MenuTexts& texts);
// The tray menu: show, settings, fullscreen, separator, quit.
std::vector<platform::MenuEntry> tray_menu(const MenuTexts& texts);

// Builds the application menu and the tray for the saved locale.
Result<void> install_menu_and_tray(platform::Shell& shell, std::string_view locale);

// Handles a menu or tray item by its identifier, on the main thread; others
// are ignored.
void menu_action(platform::Shell& shell, const std::string& id);

}  // namespace zavo
