#pragma once
// What the root module calls in the installer directory.
#include <string>
#include <utility>

#include "config/keyvalue.hpp"
#include "installer/installer_info.hpp"
#include "utils/error.hpp"

namespace installer {

struct InstallResult {
  utils::Error err;
  std::string message;
  int code = 0;
};

// The installation sequence.
InstallResult InstallAgent(const std::string& downloadFolder, const std::string& installFolder,
                           const std::string& fileName, InstallerInfo& info, const std::string& probe,
                           const std::string& skipRegister, const std::string& oldConfLoc,
                           const std::string& policyCategoryId, const std::string& installArgs);

struct InstallerDetails {
  std::string executablePath;
  std::string agentService;
  std::string upgradeService;
  utils::Error err;
};
// Reads the installer registry file of an earlier installation.
InstallerDetails GetInstallerDetails(bool debug);

struct AssetInfo {
  config::KeyValue map;
  bool present = false;  // false: "no map" (open or read failure)
  utils::Error err;
};
// Reads the asset information file.
AssetInfo ReadAssetInfo(const std::string& path);

}  // namespace installer
