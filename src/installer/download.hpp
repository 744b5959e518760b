#pragma once
// Download and verification of the agent package, and the existence test
// shared by the installation sequence and the scripted uninstall.
#include <cstdint>
#include <string>
#include <utility>

#include "installer/installer_info.hpp"
#include "utils/error.hpp"

namespace installer {

struct DownloadResult {
  utils::Error err;
  std::string path;     // the verified package; empty on failure
  std::string message;  // for the user; empty on success
};

// Fetches DownInfo.URL into `folder` as "patch_<seconds>.zip" and checks it
// against DownInfo.MdSum. The file is never removed here.
DownloadResult downloadFile(const std::string& folder, const InstallerInfo& info);

// The package's file name for a time in whole seconds since the epoch.
std::string packageName(int64_t unixSeconds);

// True when the path's status can be read (links followed); false and no
// error when it does not exist; false and the failure otherwise.
std::pair<bool, utils::Error> exists(const std::string& path);

}  // namespace installer
