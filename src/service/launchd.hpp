#pragma once
#include <string>
#include <vector>

#include "utils/error.hpp"

namespace service {

// Runs "launchctl" with the arguments, limit 10 seconds, output discarded.
utils::Error ExecuteCommandMac(const std::vector<std::string>& args);
// Puts bin/updmgr_new in place of bin/updmgr; never fails.
utils::Error CreateUpgradeService(const std::string& installFolder);
// launchctl bootout system <plist>, falling back to unload.
utils::Error StopService(const std::string& plistPath);

}  // namespace service
