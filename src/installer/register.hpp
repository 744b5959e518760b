#pragma once
// Registration of the machine as an asset, by running the freshly unpacked agent.
#include <string>
#include <vector>

#include "utils/error.hpp"

namespace installer {

struct RegisterResult {
  utils::Error err;  // set exactly when the registration failed
  int code = 0;      // the run's code, the installation's exit code on failure
};

// Time limit of the registration run, in minutes.
inline constexpr int kRegisterTimeoutMinutes = 5;

// The agent's argument list (12, 14 or 16 entries).
std::vector<std::string> registerArgs(const std::string& fileName, const std::string& agentService,
                                      const std::string& updmgrService, const std::string& probe,
                                      const std::string& trayService, const std::string& policyCategoryId,
                                      const std::string& installArgs);

// Runs bin/norvanti of the install folder once with registerArgs. The
// skip-register value takes no part in the run.
RegisterResult RegisterAsset(const std::string& fileName, const std::string& agentService,
                             const std::string& updmgrService, const std::string& installFolder,
                             const std::string& probe, const std::string& skipRegister,
                             const std::string& trayService, const std::string& policyCategoryId,
                             const std::string& installArgs);

}  // namespace installer
