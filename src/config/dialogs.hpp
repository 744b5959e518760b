#pragma once
// The uninstall dialogs of the platform, shown by "osascript" running fixed
// AppleScript programs. The texts and titles reach the programs only as
// arguments of their run handlers, so no text can run as script code.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.hpp"

namespace config {

// Names of the two dialog operations, as they appear in dialog failure lines.
inline constexpr std::string_view kInfoDialogName = "InfoDialog";
inline constexpr std::string_view kPasswordDialogName = "PasswordDialog";

// The error of a password dialog closed with "Cancel".
inline constexpr std::string_view kDialogCanceled = "dialog canceled";

// Information dialog: the text, the title, the stop icon and one "OK" button.
utils::Error showInfoDialog(const std::string& text, const std::string& title);

// Password dialog: the title, the prompt "Password:", a hidden entry and the
// buttons "Cancel" and "OK". Answers the typed text (possibly empty).
std::pair<std::string, utils::Error> askPassword(const std::string& title);

// The osascript argument lists of the two dialogs (the fixed program as -e
// lines, then "--" and the texts).
std::vector<std::string> infoDialogArgs(const std::string& text, const std::string& title);
std::vector<std::string> passwordDialogArgs(const std::string& title);

}  // namespace config
