/*
 * Builds the argument list of the registration run and executes the agent program of the install
 * folder with it under a time limit, logging its output.
 */
#include "installer/register.hpp"

#include "utils/command.hpp"
#include "utils/log.hpp"
#include "utils/path.hpp"
#include "utils/text.hpp"

namespace installer {

std::vector<std::string> registerArgs(const std::string& fileName, const std::string& agentService,
                                      const std::string& updmgrService, const std::string& probe,
                                      const std::string& trayService, const std::string& policyCategoryId,
                                      const std::string& installArgs) {
  // The twelve fixed entries always come first; an empty tray service name is replaced by the
  // agent service name, and install_args is passed even when empty.
  std::vector<std::string> args = {
      "--register",  "true",
      "--macAgent",  agentService,
      "--macUpdmgr", updmgrService,
      "--macTray",   trayService.empty() ? agentService : trayService,
      "--fileName",  fileName,
      "--install_args", installArgs,
  };
  // The probe value is compared after trimming and lower-casing, so " Yes " adds "--probe true"
  // while "1" adds nothing.
  const std::string p = utils::text::toLowerAscii(utils::text::trimSpace(probe));
  if (p == "yes" || p == "true") {
    args.push_back("--probe");
    args.push_back("true");
  }
  if (!policyCategoryId.empty()) {
    args.push_back("--policyCategoryId");
    args.push_back(policyCategoryId);
  }
  return args;
}

RegisterResult RegisterAsset(const std::string& fileName, const std::string& agentService,
                             const std::string& updmgrService, const std::string& installFolder,
                             const std::string& probe, const std::string& /*skipRegister*/,
                             const std::string& trayService, const std::string& policyCategoryId,
                             const std::string& installArgs) {
  const auto args =
      registerArgs(fileName, agentService, updmgrService, probe, trayService, policyCategoryId, installArgs);
  const std::string program = utils::path::join({installFolder, "bin", "norvanti"});
  auto run = utils::CommandExecution(program, args, kRegisterTimeoutMinutes);
  if (run.err) utils::log::join("E! [installer] RegisterAsset: ", run.err);
  // The output is logged whether the run failed or not.
  utils::log::join("I! [installer] CommandExecution Output:", run.output);
  // The code goes back unchanged so the installer can use it as its exit code on failure.
  return {run.err, run.code};
}

}  // namespace installer
