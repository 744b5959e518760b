#pragma once
// The installer information that the server gives for this platform.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "config/records.hpp"
#include "output/http.hpp"
#include "utils/error.hpp"

namespace installer {

struct DownloadInfo {
  std::string URL;    // "downloadUrl"
  std::string MdSum;  // "checkSum"
};

struct OsDetails {
  std::string OSInfo;  // "os"
  std::string Arch;    // "architecture"
};

struct InstallService {
  std::string ApplicationName;    // "applicationName"
  std::string FolderName;         // "folderName"
  std::string RmmService;         // "serviceName"
  std::string UpdMgrService;      // "updMgrServiceName"
  std::string SystemTrayService;  // "SystemTrayService"
  int64_t ServiceTimeOut = 0;     // "ServiceTimeOut"
};

struct ErrorObj {
  int64_t ErrorCode = 0;  // "errorCode"
  std::string Message;    // "message"
};

struct InstallerInfo {
  int64_t Version = 0;          // "version"
  DownloadInfo DownInfo;        // "installerDownloadInfo"
  OsDetails OSDetail;           // "osInfo"
  InstallService InstallerInfo; // "installerServiceInfo"
  ErrorObj Error;               // "error"
};

// Fills `info` from an answer's body; what cannot be decoded stays as it
// was. The error is the syntax error or the first member of a wrong type.
utils::Error decodeInstallerInfo(std::string_view body, InstallerInfo& info);

output::HTTP GetHTTPConf(const config::ConnectProp& endpoint, int64_t tenentId, int64_t siteId);
std::pair<std::string, utils::Error> GetUpdateJson(const std::string& version, const std::string& kernel);
std::pair<utils::Error, std::shared_ptr<InstallerInfo>> GetInstallerInformation(config::Config& cfg,
                                                                               const std::string& version,
                                                                               const std::string& kernel);

}  // namespace installer
