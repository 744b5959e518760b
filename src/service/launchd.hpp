#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "utils/error.hpp"
#include "utils/process.hpp"

namespace service {

// The limit of each "launchctl" run.
inline constexpr std::chrono::seconds kLaunchctlLimit{10};

// Runs "launchctl" with the arguments, limit 10 seconds, output discarded.
utils::Error ExecuteCommandMac(const std::vector<std::string>& args);
// Starts the prepared command and waits for it until the limit; at the limit
// it is killed, which counts as a success.
utils::Error ExecuteCommandWithTimeOut(const std::shared_ptr<utils::Process>& cmd,
                                       std::chrono::nanoseconds limit = kLaunchctlLimit);
// Puts bin/updmgr_new in place of bin/updmgr; never fails.
utils::Error CreateUpgradeService(const std::string& installFolder);
// launchctl bootout system <plist>, falling back to unload.
utils::Error StopService(const std::string& plistPath);

}  // namespace service
