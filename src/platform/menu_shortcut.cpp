/*
 * Turns a shortcut text into a GTK accelerator string. The text is split on "+"; every part but
 * the last must be a known modifier and maps to its bracketed name, and the last part maps to a
 * key name. For example, "CmdOrCtrl+Shift+S" gives "<Control><Shift>s". Any unknown part makes the
 * whole result empty.
 */
#include "platform/menu_shortcut.h"

#include <cctype>
#include <map>
#include <vector>

namespace zavo::platform {
namespace {

std::vector<std::string_view> split_plus(std::string_view text) {
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        // A trailing "+" key ("Ctrl++") is the plus key itself.
        std::size_t at = text.find('+', 1);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return parts;
}

std::string key_name(std::string_view key) {
    static const std::map<std::string_view, std::string> named = {
        {",", "comma"},      {".", "period"}, {"+", "plus"},        {"-", "minus"},
        {"=", "equal"},      {"/", "slash"},  {";", "semicolon"},   {"Space", "space"},
        {"Enter", "Return"}, {"Tab", "Tab"},  {"Escape", "Escape"}, {"Backspace", "BackSpace"},
        {"Delete", "Delete"}};
    if (auto found = named.find(key); found != named.end()) return found->second;
    // A single letter or digit becomes lower case, so "S" gives "s".
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0])))
        return std::string(1, char(std::tolower(static_cast<unsigned char>(key[0]))));
    // Any two- or three-character name starting with F passes through unchanged.
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') return std::string(key);  // F1..F24
    return "";
}

}  // namespace

std::string gtk_accelerator_for(std::string_view shortcut) {
    static const std::map<std::string_view, std::string_view> modifiers = {
        {"CmdOrCtrl", "<Control>"}, {"CommandOrControl", "<Control>"},
        {"Ctrl", "<Control>"},      {"Control", "<Control>"},
        {"Cmd", "<Super>"},         {"Command", "<Super>"},
        {"Super", "<Super>"},       {"Shift", "<Shift>"},
        {"Alt", "<Alt>"},           {"Option", "<Alt>"}};
    std::vector<std::string_view> parts = split_plus(shortcut);
    // Only an empty shortcut yields no parts.
    if (parts.empty()) return "";
    std::string accelerator;
    // The loop stops before the last part, which is always the key, so a lone part such as "F5"
    // gets no modifiers.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto found = modifiers.find(parts[i]);
        if (found == modifiers.end()) return "";
        accelerator += found->second;
    }
    std::string key = key_name(parts.back());
    return key.empty() ? "" : accelerator + key;
}

}  // namespace zavo::platform
