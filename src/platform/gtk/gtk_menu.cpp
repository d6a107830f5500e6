// The application menu (a menu bar in the windows that ask for it) and the
// tray icon with its menu.
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/main_thread.h"
#include "platform/menu_shortcut.h"

namespace zavo::platform::gtk {
namespace {

// The handler and the entry id that an ordinary item passes to it when activated. One is allocated
// per item, and the signal's closure-notify deletes it when the item's connection is released.
struct ItemAction {
    MenuHandler handler;
    std::string id;
};

// The window whose web view receives the command, and the WebKit editing command name. One exists
// per standard item and is freed together with that item's signal connection.
struct EditingAction {
    GtkWin* window;
    const char* command;
};

// Maps a standard item to WebKit's editing command. None gives null, but make_item calls this only
// when the item is not None.
const char* editing_command(StandardItem item) {
    switch (item) {
        case StandardItem::Undo:
            return WEBKIT_EDITING_COMMAND_UNDO;
        case StandardItem::Redo:
            return WEBKIT_EDITING_COMMAND_REDO;
        case StandardItem::Cut:
            return WEBKIT_EDITING_COMMAND_CUT;
        case StandardItem::Copy:
            return WEBKIT_EDITING_COMMAND_COPY;
        case StandardItem::Paste:
            return WEBKIT_EDITING_COMMAND_PASTE;
        case StandardItem::SelectAll:
            return WEBKIT_EDITING_COMMAND_SELECT_ALL;
        case StandardItem::None:
            break;
    }
    return nullptr;
}

// The toolkit's own labels and keys for the standard editing items.
std::pair<const char*, const char*> standard_label_and_keys(StandardItem item) {
    switch (item) {
        case StandardItem::Undo:
            return {"_Undo", "<Control>z"};
        case StandardItem::Redo:
            return {"_Redo", "<Control><Shift>z"};
        case StandardItem::Cut:
            return {"Cu_t", "<Control>x"};
        case StandardItem::Copy:
            return {"_Copy", "<Control>c"};
        case StandardItem::Paste:
            return {"_Paste", "<Control>v"};
        case StandardItem::SelectAll:
            return {"Select _All", "<Control>a"};
        case StandardItem::None:
            break;
    }
    // None yields empty strings. add_accelerator then parses an empty string, gets key 0 and adds
    // nothing.
    return {"", ""};
}

// gtk_accelerator_parse leaves key at 0 for text it cannot parse, so such a shortcut is skipped.
// For example, "<Control>z" gives key z with the Control modifier, and GTK_ACCEL_VISIBLE shows it
// beside the label.
void add_accelerator(GtkWidget* item, GtkAccelGroup* accel, const std::string& gtk_accel) {
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
    gtk_accelerator_parse(gtk_accel.c_str(), &key, &mods);
    if (key != 0) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
}

GtkWidget* make_item(const MenuEntry& entry, const MenuHandler& handler, GtkAccelGroup* accel, GtkWin* window) {
    if (entry.separator) return gtk_separator_menu_item_new();
    if (entry.standard != StandardItem::None) {
        auto [label, keys] = standard_label_and_keys(entry.standard);
        // The label is looked up in GTK's own "gtk30" translation domain, and its underscore marks
        // the mnemonic letter.
        GtkWidget* item = gtk_menu_item_new_with_mnemonic(g_dgettext("gtk30", label));
        if (accel) add_accelerator(item, accel, keys);
        // The tray passes no window, so a standard item there gets a label but no activate
        // handler.
        if (window) {
            g_signal_connect_data(
                item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    auto* action = static_cast<EditingAction*>(data);
                    webkit_web_view_execute_editing_command(action->window->view(), action->command);
                }),
                new EditingAction{window, editing_command(entry.standard)},
                [](gpointer data, GClosure*) { delete static_cast<EditingAction*>(data); }, GConnectFlags(0));
        }
        return item;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    // gtk_accelerator_for turns the entry's shortcut into GTK's accelerator syntax. Entries
    // without a shortcut, and menus without an accel group (the tray), get none.
    if (accel && !entry.shortcut.empty()) add_accelerator(item, accel, gtk_accelerator_for(entry.shortcut));
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* action = static_cast<ItemAction*>(data);
            // An empty handler makes the item inert rather than calling an empty std::function.
            if (action->handler) action->handler(action->id);
        }),
        new ItemAction{handler, entry.id}, [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); },
        GConnectFlags(0));
    return item;
}

// Builds and shows a menu in which every entry gets its own copy of `handler`. `accel` and
// `window` may be null, and then no shortcuts or editing actions are attached.
GtkWidget* make_menu(const std::vector<MenuEntry>& entries, const MenuHandler& handler, GtkAccelGroup* accel,
                     GtkWin* window) {
    GtkWidget* menu = gtk_menu_new();
    if (accel) gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    for (const MenuEntry& entry : entries)
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_item(entry, handler, accel, window));
    gtk_widget_show_all(menu);
    return menu;
}

}  // namespace

// With no menus set, the result is null and the window has no bar. One accel group per window lets
// the shortcuts fire while the menu is closed; the window holds a reference, so the unref below
// releases only this function's own reference.
GtkWidget* GtkShell::build_menu_bar(GtkWin& window) {
    if (menus_.empty()) return nullptr;
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window.widget()), accel);
    GtkWidget* bar = gtk_menu_bar_new();
    for (const Submenu& submenu : menus_) {
        GtkWidget* title = gtk_menu_item_new_with_label(submenu.title.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), make_menu(submenu.entries, menu_handler_, accel, &window));
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
    }
    g_object_unref(accel);
    gtk_widget_show_all(bar);
    return bar;
}

// Stores the menus and handler on the main thread without rebuilding any bar; build_menu_bar reads
// them whenever it next runs.
Result<void> GtkShell::set_menu(std::vector<Submenu> menus, MenuHandler on_item) {
    return run_on_main([&]() -> Result<void> {
        menus_ = std::move(menus);
        menu_handler_ = std::move(on_item);
        return {};
    });
}

// The indicator takes its icon from a file: the window icon is written to the
// runtime directory once.
static std::string tray_icon_path(const std::string& png) {
    // An empty PNG gives an empty path, and set_tray then falls back to a theme icon name.
    if (png.empty()) return "";
    std::string path = std::string(g_get_user_runtime_dir()) + "/zavo-crm-tray.png";
    // trunc overwrites whatever an earlier call wrote at the same fixed path.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(png.data(), std::streamsize(png.size()));
    // The stream's state after the write decides the result: if opening or writing failed, the
    // path is empty and the fallback icon is used.
    return file ? path : "";
}

Result<void> GtkShell::set_tray(const std::string& tooltip, std::vector<MenuEntry> entries, MenuHandler on_item) {
    return run_on_main([&]() -> Result<void> {
        std::string icon = tray_icon_path(config_.window_icon_png);
        AppIndicator* indicator =
            app_indicator_new("zavo-crm", icon.empty() ? "application-x-executable" : icon.c_str(),
                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        // app_indicator_new returning null is reported as a failure before any state is changed.
        if (!indicator) return fail("the tray icon could not be created");
        app_indicator_set_title(indicator, tooltip.c_str());
        tray_handler_ = std::move(on_item);
        // No accel group and no window are passed, so tray items have no shortcuts and standard
        // items have no editing action.
        GtkWidget* menu = make_menu(entries, tray_handler_, nullptr, nullptr);
        app_indicator_set_menu(indicator, GTK_MENU(menu));
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
        tray_ = indicator;
        return {};
    });
}

}  // namespace zavo::platform::gtk
