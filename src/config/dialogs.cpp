// The uninstall dialogs through osascript.
#include "config/dialogs.hpp"

#include "utils/command.hpp"

namespace config {

namespace {

constexpr const char* kInfoScript[] = {
    "on run argv",
    // One script line, split in two here (the parentheses say so).
    ("display dialog (item 1 of argv) with title (item 2 of argv) buttons {\"OK\"} default button \"OK\" "
     "with icon stop"),
    "end run",
};

constexpr const char* kPasswordScript[] = {
    "on run argv",
    ("set answer to display dialog \"Password:\" default answer \"\" with hidden answer "
     "with title (item 1 of argv) buttons {\"Cancel\", \"OK\"} default button \"OK\""),
    "return text returned of answer",
    "end run",
};

// The program's lines as -e arguments, then "--" so that no text, whatever it
// begins with, is taken for an option of osascript.
template <size_t N>
std::vector<std::string> scriptArgs(const char* const (&lines)[N]) {
  std::vector<std::string> args;
  for (const char* line : lines) {
    args.emplace_back("-e");
    args.emplace_back(line);
  }
  args.emplace_back("--");
  return args;
}

std::string trimLineEnd(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// The error of a failed osascript run: "dialog canceled" when the user chose
// "Cancel" (error -128), otherwise the run's error with what it printed.
utils::Error dialogError(const utils::RunResult& run) {
  if (run.exited && (run.output.find("User canceled") != std::string::npos ||
                     run.output.find("(-128)") != std::string::npos))
    return utils::Error(std::string(kDialogCanceled));
  std::string printed = trimLineEnd(run.output);
  if (printed.empty()) return run.err;
  return utils::Error(run.err.message() + ": " + printed);
}

}  // namespace

std::vector<std::string> infoDialogArgs(const std::string& text, const std::string& title) {
  auto args = scriptArgs(kInfoScript);
  args.push_back(text);
  args.push_back(title);
  return args;
}

std::vector<std::string> passwordDialogArgs(const std::string& title) {
  auto args = scriptArgs(kPasswordScript);
  args.push_back(title);
  return args;
}

utils::Error showInfoDialog(const std::string& text, const std::string& title) {
  auto run = utils::runToEnd("osascript", infoDialogArgs(text, title));
  if (run.err) return dialogError(run);
  return {};
}

std::pair<std::string, utils::Error> askPassword(const std::string& title) {
  auto run = utils::runToEnd("osascript", passwordDialogArgs(title));
  if (run.err) return {"", dialogError(run)};
  return {trimLineEnd(run.output), utils::Error()};
}

}  // namespace config
