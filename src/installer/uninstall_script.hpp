#pragma once
// The scripted uninstall (the agent's prepared cleanapp.back, or the built-in
// script template filled with four values) and the removal of the upgrade
// scheduler job.
#include <string>
#include <string_view>
#include <utility>

#include "utils/error.hpp"

namespace installer {

// The four values of the script template, in the order of substitution.
struct ScriptValues {
  std::string product;      // "__PRODUCT__"
  std::string productName;  // "__PRODUCTNAME__"
  std::string folder;       // "__FOLDER__"
  std::string rmm;          // "__rmm__"
};

// Runs the uninstall script with bash: cleanapp.back beside the
// configuration folder when it exists, otherwise `scriptTemplate` filled
// with the values.
utils::Error UninstallUsingScript(const std::string& confFolder, const std::string& scriptTemplate,
                                  const std::string& product, const std::string& productName,
                                  const std::string& folder, const std::string& rmm);

// The whole content of a file.
std::pair<std::string, utils::Error> readFile(const std::string& path);

// Stops and deletes /Library/LaunchDaemons/com.<folderName>.UpgradeScheduler.plist.
void DeleteUpgradeScheduler(const std::string& folderName);
utils::Error removeFile(const std::string& path);

// --- filling of the template ---

// A text as one single-quoted shell word ('...', each ' written as '\'').
std::string shellQuote(std::string_view text);

// The values as plain text substitution in the order of the placeholders
// leaves them: each value with the placeholders that come after its own
// replaced by their values (a product of "x-__rmm__" with rmm "r" is "x-r").
ScriptValues substitutedValues(const ScriptValues& raw);

// Refuses product, folder and rmm values that are not one plain path element:
// E! [uninstall] invalid <name> value "<value>".
utils::Error checkScriptValues(const ScriptValues& values);

// The script deletes <libraryRoot>/<folder>: when that exists it must be the
// agent's own folder (the folder above `confFolder`, the same file on disk),
// never another program's folder that happens to sit beside it:
// E! [uninstall] invalid folder value "<value>": <path> is not the agent's folder <agent>.
utils::Error checkAgentFolder(const std::string& libraryRoot, const std::string& confFolder,
                              const std::string& folder);

// The template with every placeholder replaced by the shell-quoted value, in
// one pass over the template: the inserted texts are never searched again.
std::string fillUninstallScript(std::string_view scriptTemplate, const ScriptValues& values);

}  // namespace installer
