// The scripted uninstall and the removal of the upgrade scheduler job.
//
// The built-in template assigns the four values to shell variables at its
// top (PRODUCT=__PRODUCT__ ...) and uses only the quoted variables after
// that. Each placeholder is replaced by its value as one single-quoted shell
// word, so quotes, dollar signs, backquotes, semicolons, blanks and line ends
// in a value stay data and never run.
#include "installer/uninstall_script.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "service/launchd.hpp"
#include "utils/command.hpp"
#include "utils/format.hpp"
#include "utils/log.hpp"
#include "utils/path.hpp"
#include "utils/process.hpp"
#include "utils/file_io.hpp"
#include "utils/syserror.hpp"
#include "utils/text.hpp"

namespace installer {

namespace {

// Placeholder texts in the script template; none of the four is a prefix of another, so the order
// in which fillUninstallScript tries them never changes which one matches.
constexpr std::string_view kProduct = "__PRODUCT__";
constexpr std::string_view kProductName = "__PRODUCTNAME__";
constexpr std::string_view kFolder = "__FOLDER__";
constexpr std::string_view kRmm = "__rmm__";

}  // namespace

// Wraps the text in single quotes, where the shell expands nothing, and writes each quote as '\''
// (close, escaped quote, reopen): it's becomes 'it'\''s' and an empty text becomes ''.
std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Replaces placeholders in the order product, productName, folder, rmm, so later steps also reach
// text that earlier steps inserted: product "a-__PRODUCTNAME__" with productName "b-__rmm__" and
// rmm "r" gives "a-b-r". The rmm value is copied unchanged.
ScriptValues substitutedValues(const ScriptValues& raw) {
  using utils::text::replaceAll;
  ScriptValues v;
  v.rmm = raw.rmm;
  v.folder = replaceAll(raw.folder, kRmm, raw.rmm);
  v.productName = replaceAll(replaceAll(raw.productName, kFolder, raw.folder), kRmm, raw.rmm);
  v.product = replaceAll(
      replaceAll(replaceAll(raw.product, kProductName, raw.productName), kFolder, raw.folder), kRmm, raw.rmm);
  return v;
}

// Checks product, then folder, then rmm after substitution with utils::path::isPlainElement; the
// first failure is returned with its value quoted.
utils::Error checkScriptValues(const ScriptValues& values) {
  const std::array<std::pair<std::string_view, const std::string*>, 3> elements{{
      {"product", &values.product},
      {"folder", &values.folder},
      {"rmm", &values.rmm},
  }};
  for (const auto& [name, value] : elements) {
    if (!utils::path::isPlainElement(*value))
      return utils::Error("E! [uninstall] invalid " + std::string(name) + " value " + utils::quote(*value));
  }
  return {};
}

utils::Error checkAgentFolder(const std::string& libraryRoot, const std::string& confFolder,
                              const std::string& folder) {
  const std::string target = utils::path::join({libraryRoot, folder});
  struct stat targetSt{};
  // Any stat failure, not only a path that does not exist, passes the check.
  if (::stat(target.c_str(), &targetSt) != 0) return {};  // nothing there to delete
  const std::string agent = utils::path::join({confFolder, ".."});
  struct stat agentSt{};
  // Device and inode are compared instead of path text, so a link or another spelling of the agent
  // folder passes; if the agent folder itself cannot be stat'ed, an existing target always fails.
  if (::stat(agent.c_str(), &agentSt) == 0 && agentSt.st_dev == targetSt.st_dev &&
      agentSt.st_ino == targetSt.st_ino)
    return {};
  return utils::Error("E! [uninstall] invalid folder value " + utils::quote(folder) + ": " + target +
                      " is not the agent's folder " + agent);
}

// Scans the template once, at each position trying the four placeholders and otherwise copying one
// character: "P=__PRODUCT__;" with product "a b" gives "P='a b';", and placeholder text inside a
// value is never expanded.
std::string fillUninstallScript(std::string_view scriptTemplate, const ScriptValues& values) {
  const std::array<std::pair<std::string_view, std::string>, 4> table{{
      {kProduct, shellQuote(values.product)},
      {kProductName, shellQuote(values.productName)},
      {kFolder, shellQuote(values.folder)},
      {kRmm, shellQuote(values.rmm)},
  }};
  std::string out;
  size_t i = 0;
  while (i < scriptTemplate.size()) {
    bool replaced = false;
    for (const auto& [placeholder, quoted] : table) {
      if (scriptTemplate.substr(i, placeholder.size()) == placeholder) {
        out += quoted;
        i += placeholder.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += scriptTemplate[i++];
  }
  return out;
}

// On an error, logs it and returns an empty text with that error; content comes back only with an
// empty error.
std::pair<std::string, utils::Error> readFile(const std::string& path) {
  auto [content, err] = utils::readWholeFile(path);
  if (err) {
    utils::log::join("E! [installer] ReadFile:", err);
    return {"", err};
  }
  return {content, utils::Error()};
}

utils::Error UninstallUsingScript(const std::string& confFolder, const std::string& scriptTemplate,
                                  const std::string& product, const std::string& productName,
                                  const std::string& folder, const std::string& rmm) {
  // All four raw values must be non-empty before substitution; an empty one ends the uninstall
  // without printing a line.
  if (product.empty() || productName.empty() || folder.empty() || rmm.empty())
    return utils::Error("E! [uninstall] values are empty!!");
  ScriptValues values = substitutedValues({product, productName, folder, rmm});
  if (auto err = checkScriptValues(values)) {
    utils::out::line(err.message());  // the caller adds no line of its own
    return err;
  }
  // The check uses the substituted folder and /Library as the root the script deletes under.
  if (auto err = checkAgentFolder("/Library", confFolder, values.folder)) {
    utils::out::line(err.message());
    return err;
  }

  std::string script;
  const std::string prepared = utils::path::join({confFolder, "..", "cleanapp.back"});
  struct stat st{};
  // A prepared cleanapp.back beside the configuration folder takes precedence over the template
  // and is run as read, with no placeholder filled; if it exists but cannot be read, the uninstall
  // stops instead of using the template.
  if (::stat(prepared.c_str(), &st) == 0) {
    auto [content, err] = readFile(prepared);
    if (err) {
      utils::out::join("E! [uninstall] readFile: ", err);
      return err;
    }
    script = std::move(content);
  } else {
    script = fillUninstallScript(scriptTemplate, values);
  }
  // An empty prepared file and an empty filled template both end here, before bash runs.
  if (script.empty()) return utils::Error("E! [uninstall] Modified script is empty");

  auto run = utils::runToEnd("bash", {"-c", script}, /*capture=*/false);  // its output is not shown
  if (run.err) {
    utils::log::line("E! [uninstall] : Can't uninstall the service");
    return run.err;
  }
  utils::log::line("I! [uninstall] : Successfully uninstalled the service");
  return {};
}

// A path that stat cannot reach counts as already gone and gives no error; otherwise the errno
// text of the failed remove goes into both the log line and the returned error.
utils::Error removeFile(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (::remove(path.c_str()) != 0) {
    std::string cause = "remove " + path + ": " + utils::errnoText(errno);
    utils::log::join("E! Failed to remove file:", path, cause);
    return utils::Error("failed to remove existing script file: " + cause);
  }
  utils::log::join("I! Removed file:", path);
  return {};
}

void DeleteUpgradeScheduler(const std::string& folderName) {
  // Folder name "x" gives /Library/LaunchDaemons/com.x.UpgradeScheduler.plist.
  const std::string plist = utils::path::join({"/Library/LaunchDaemons", "com." + folderName + ".UpgradeScheduler.plist"});
  // Stopping comes before deleting, and each error is only logged, so the file is still removed
  // when stopping fails.
  if (auto err = service::StopService(plist)) utils::log::join("E! Error in unloading", plist, err);
  if (auto err = removeFile(plist)) utils::log::join("E! Error in deleting Scheduler file", err);
}

}  // namespace installer
