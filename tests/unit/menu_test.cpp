// The menu and tray texts per saved locale, their layout and shortcuts.
#include "lib/menu.h"

#include <gtest/gtest.h>

#include "platform/menu_shortcut.h"

namespace zavo {
namespace {

TEST(MenuTexts, FollowTheSavedLocaleWithRussianForAnythingElse) {
    struct Row {
        const char* locale;
        const char* show;
        const char* settings;
        const char* reload;
        const char* fullscreen;
        const char* quit;
        const char* edit;
    };
    const Row rows[] = {
        {"ru", "Открыть CRM", "Настройки приложения…", "Перезагрузить", "Полный экран", "Выйти", "Правка"},
        {"en", "Open CRM", "App settings…", "Reload", "Full screen", "Quit", "Edit"},
        {"am", "Բացել CRM-ը", "Հավելվածի կարգավորումներ…", "Թարմացնել", "Լիաէկրան", "Ելք", "Խմբագրել"},
        {"EN", "Открыть CRM", "Настройки приложения…", "Перезагрузить", "Полный экран", "Выйти", "Правка"},
        {"hy", "Открыть CRM", "Настройки приложения…", "Перезагрузить", "Полный экран", "Выйти", "Правка"},
        {"", "Открыть CRM", "Настройки приложения…", "Перезагрузить", "Полный экран", "Выйти", "Правка"},
    };
    for (const Row& row : rows) {
        const MenuTexts& texts = menu_texts(row.locale);
        EXPECT_EQ(texts.show, row.show) << row.locale;
        EXPECT_EQ(texts.settings, row.settings) << row.locale;
        EXPECT_EQ(texts.reload, row.reload) << row.locale;
        EXPECT_EQ(texts.fullscreen, row.fullscreen) << row.locale;
        EXPECT_EQ(texts.quit, row.quit) << row.locale;
        EXPECT_EQ(texts.edit, row.edit) << row.locale;
    }
}

std::string describe(const std::vector<platform::MenuEntry>& entries) {
    std::string out;
    for (const auto& entry : entries) {
        if (entry.separator)
            out += "|---";
        else if (entry.standard != platform::StandardItem::None)
            out += "|std" + std::to_string(int(entry.standard));
        else
            out += "|" + entry.id + (entry.shortcut.empty() ? "" : "[" + entry.shortcut + "]");
    }
    return out;
}

TEST(Menu, AppMenuAndTrayHoldTheirItemsInOrder) {
    const MenuTexts& texts = menu_texts("en");
    auto menus = app_menu(texts);
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(menus[0].title, "ZAVO CRM");
    EXPECT_EQ(describe(menus[0].entries),
              "|show|settings[CmdOrCtrl+,]|reload[CmdOrCtrl+R]|fullscreen[Ctrl+Cmd+F]|---|quit[CmdOrCtrl+Q]");
    EXPECT_EQ(menus[1].title, "Edit");
    EXPECT_EQ(describe(menus[1].entries), "|std1|std2|---|std3|std4|std5|std6");
    // The tray has no reload.
    EXPECT_EQ(describe(tray_menu(texts)), "|show|settings[CmdOrCtrl+,]|fullscreen[Ctrl+Cmd+F]|---|quit[CmdOrCtrl+Q]");
}

TEST(MenuShortcut, BecomesTheToolkitAccelerator) {
    const std::pair<const char*, const char*> rows[] = {
        {"CmdOrCtrl+,", "<Control>comma"},
        {"CmdOrCtrl+R", "<Control>r"},
        {"Ctrl+Cmd+F", "<Control><Super>f"},
        {"CmdOrCtrl+Q", "<Control>q"},
        {"Shift+Alt+F11", "<Shift><Alt>F11"},
        {"Ctrl++", "<Control>plus"},
        {"", ""},
        {"Hyper+X", ""},
        {"Ctrl+Nope", ""},
    };
    for (const auto& [shortcut, expected] : rows)
        EXPECT_EQ(platform::gtk_accelerator_for(shortcut), expected) << shortcut;
}

}  // namespace
}  // namespace zavo
