#pragma once
// Menu shortcuts are written the cross-platform way ("CmdOrCtrl+,",
// "Ctrl+Cmd+F"); this turns them into the toolkit's accelerator text.
#include <string>
#include <string_view>

namespace zavo::platform {

// "CmdOrCtrl+R" -> "<Control>r"; "Ctrl+Cmd+F" -> "<Control><Super>f";
// "CmdOrCtrl+," -> "<Control>comma". Empty for an empty or unknown key.
// Cmd is the Super key here; CmdOrCtrl is Control.
std::string gtk_accelerator_for(std::string_view shortcut);

}  // namespace zavo::platform
