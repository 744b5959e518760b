// The entry: options, the superuser check, and the choice of mode.
#include "config/records.hpp"
#include "drivers.hpp"
#include "installer/install.hpp"
#include "installer/uninstall_script.hpp"
#include "options.hpp"
#include "utils/error.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/path.hpp"
#include "utils/text.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace norvanti {

namespace {

struct ProgramFolder {
  std::string folder;  // the relative directory part when it cannot be made absolute
  utils::Error err;
};

// The directory part of the invocation path, made absolute against the
// current working directory.
ProgramFolder programFolder() {
  const std::string dir = utils::path::dir(invocationPath);
  if (utils::path::isAbs(dir)) return {dir, {}};
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return {dir, utils::Error("getwd failed")};
    buf.resize(buf.size() * 2);
  }
  return {utils::path::join({buf.c_str(), dir}), {}};
}

[[noreturn]] void runUninstallMode() {
  const ProgramFolder program = programFolder();
  if (program.err) {
    utils::out::line("E! [installer] Unable to get the exe path!!");
    utils::exitProcess(126);
  }
  if (!callUninstall(utils::path::join({program.folder, "..", "conf"}))) utils::exitProcess(126);
  installer::DeleteUpgradeScheduler(utils::path::base(utils::path::join({program.folder, ".."})));
  utils::exitProcess(0);
}

[[noreturn]] void runCheckMode() {
  const ProgramFolder program = programFolder();
  installer::ReadAssetInfo(utils::path::join({program.folder, "..", "conf", "assetinfo.conf"}));
  utils::exitProcess(0);
}

}  // namespace

int run(int argc, char** argv) {
  utils::recordStartup(argc > 0 ? argv[0] : nullptr);
  parseCommandLine(argc, argv);
  utils::CheckForSudoUser();
  if (isYes(uninstall)) runUninstallMode();
  if (utils::text::trimSpace(check) == "yes") runCheckMode();
  if (isYes(verbose)) config::Debug = true;
  return runInstall();
}

}  // namespace norvanti
