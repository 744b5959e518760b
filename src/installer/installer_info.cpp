// The installer-information request: which agent package to install on this
// machine, where to get it and under which names it runs.
#include "installer/installer_info.hpp"

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/command.hpp"
#include "utils/format.hpp"
#include "utils/json_decode.hpp"
#include "utils/log.hpp"
#include "utils/path.hpp"
#include "utils/text.hpp"

namespace installer {

namespace {

// The macOS product version as sw_vers prints it, trimmed and lower-cased;
// empty when the command cannot be run or fails.
std::string productVersion() {
  utils::RunResult run = utils::runToEnd("sw_vers", {"-productVersion"});
  if (run.err) return {};
  return utils::text::toLowerAscii(utils::text::trimSpace(run.output));
}

}  // namespace

utils::Error decodeInstallerInfo(std::string_view body, InstallerInfo& info) {
  auto [root, err] = utils::json::parse(body);
  if (err) return err;
  utils::json::Reader r(root, err);
  r.field("version", info.Version);
  auto down = r.object("installerDownloadInfo");
  down.field("downloadUrl", info.DownInfo.URL);
  down.field("checkSum", info.DownInfo.MdSum);
  auto os = r.object("osInfo");
  os.field("os", info.OSDetail.OSInfo);
  os.field("architecture", info.OSDetail.Arch);
  auto svc = r.object("installerServiceInfo");
  svc.field("applicationName", info.InstallerInfo.ApplicationName);
  svc.field("folderName", info.InstallerInfo.FolderName);
  svc.field("serviceName", info.InstallerInfo.RmmService);
  svc.field("updMgrServiceName", info.InstallerInfo.UpdMgrService);
  svc.field("SystemTrayService", info.InstallerInfo.SystemTrayService);
  svc.field("ServiceTimeOut", info.InstallerInfo.ServiceTimeOut);
  auto e = r.object("error");
  e.field("errorCode", info.Error.ErrorCode);
  e.field("message", info.Error.Message);
  return err;
}

output::HTTP GetHTTPConf(const config::ConnectProp& endpoint, int64_t tenentId, int64_t siteId) {
  output::HTTP http;
  http.URL = endpoint.URL;
  http.Timeout = endpoint.Timeout;
  http.Method = endpoint.Method;
  http.Headers = endpoint.Headers;  // the endpoint's own map, shared
  http.SetTLSClient(endpoint);

  auto headers = std::make_shared<std::map<std::string, std::string>>();
  (*headers)["Content-Type"] = "application/json";
  (*headers)["app-acc"] = std::to_string(tenentId);
  (*headers)["siteId"] = std::to_string(siteId);
  http.SetHTTPHeader(headers);
  return http;
}

std::pair<std::string, utils::Error> GetUpdateJson(const std::string& version, const std::string& kernel) {
  nlohmann::ordered_json body;
  body["os"] = "darwin";
  body["osarch"] = "amd64";
  body["platformVersion"] = kernel.empty() ? productVersion() : kernel;
  if (!version.empty()) body["version"] = version;
  // Bytes that are not UTF-8 are written as U+FFFD rather than failing.
  return {body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), {}};
}

std::pair<utils::Error, std::shared_ptr<InstallerInfo>> GetInstallerInformation(config::Config& cfg,
                                                                               const std::string& version,
                                                                               const std::string& kernel) {
  const config::TenentDetails tenent = cfg.TenentInfo ? *cfg.TenentInfo : config::TenentDetails{};
  if (!cfg.InstallerConfig) cfg.InstallerConfig = config::newConnectProp();

  // 1-2. The exchange record, ready to send.
  output::HTTP http = GetHTTPConf(*cfg.InstallerConfig, tenent.TenentId, tenent.SiteId);
  if (auto err = http.Connect()) {
    utils::log::line("E! [installer] GetHTTPConf " + utils::v(err));
    return {err, nullptr};
  }

  // 3. The request body.
  auto [body, jerr] = GetUpdateJson(version, kernel);
  if (jerr) {
    if (config::Debug) utils::log::line("E! [installer] GetUpdateJson: " + utils::v(jerr));
    return {jerr, nullptr};
  }

  // 4. The exchange.
  output::HTTP::Answer answer = http.GetConfig(body);
  if (answer.err) {
    utils::log::join("E! [installer] Installer info: ", answer.err);
    return {answer.err, nullptr};
  }

  // 5. The answer, as far as it decodes.
  auto info = std::make_shared<InstallerInfo>();
  if (auto err = decodeInstallerInfo(answer.body, *info)) {
    utils::log::join("E! [installer] Parsing UpdateConfiguration: ", err);
  }

  // 6. Plist names derived from the folder name unless the server gave both.
  InstallService& svc = info->InstallerInfo;
  if (svc.RmmService.empty() || svc.UpdMgrService.empty()) {
    svc.RmmService = "com." + svc.FolderName + ".rmm.plist";
    svc.UpdMgrService = "com." + svc.FolderName + ".updatemgr.plist";
  }

  // The folder name is joined to /Library and to the download folder: only
  // one plain path element is accepted.
  if (!utils::path::isPlainElement(svc.FolderName)) {
    utils::log::line("E! [installer] Invalid folder name: " + utils::quote(svc.FolderName));
    return {utils::Error("invalid folder name " + utils::quote(svc.FolderName) + " in installer information"),
            nullptr};
  }
  return {utils::Error(), info};
}

}  // namespace installer
