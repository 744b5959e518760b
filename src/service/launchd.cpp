/*
 * Stops a launchd service with "launchctl" and swaps in a delivered updater binary. StopService
 * tries "bootout system" and, only if that fails, "unload". Each run goes through
 * ExecuteCommandWithTimeOut: it starts the process, waits in the background until the deadline
 * and, past the deadline, returns the result of sending SIGKILL.
 */
#include "service/launchd.hpp"

#include <signal.h>

#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/path.hpp"

namespace service {

utils::Error ExecuteCommandMac(const std::vector<std::string>& args) {
  auto cmd = std::make_shared<utils::Process>("launchctl", args, utils::ChildOutput::Discard);
  return ExecuteCommandWithTimeOut(cmd, kLaunchctlLimit);
}

utils::Error ExecuteCommandWithTimeOut(const std::shared_ptr<utils::Process>& cmd, std::chrono::nanoseconds limit) {
  if (auto err = cmd->start()) return err;
  if (auto state = utils::waitInBackground(cmd, std::chrono::steady_clock::now() + limit)) return state->err;
  // Past the limit: killed without waiting; the background waiter reaps it.
  return cmd->signal(SIGKILL);
}

utils::Error CreateUpgradeService(const std::string& installFolder) {
  const std::string bin = utils::path::join({installFolder, "bin"});
  // A missing updmgr_new (nothing new delivered) is no failure.
  (void)utils::RenameFileIfExists(bin, "updmgr_new", "updmgr");
  return utils::Error();
}

utils::Error StopService(const std::string& plistPath) {
  utils::Error err = ExecuteCommandMac({"bootout", "system", plistPath});
  // A successful bootout returns at once; otherwise the result of unload is what the caller sees.
  if (!err) return err;
  utils::log::join("E! err in bootouting service, so trying unload ", err);
  return ExecuteCommandMac({"unload", plistPath});
}

}  // namespace service
