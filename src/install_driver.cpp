// The install driver: from the customer identity to the installed agent.
#include <memory>
#include <string>

#include "builtin_texts.hpp"
#include "config/keyvalue.hpp"
#include "config/loader.hpp"
#include "config/records.hpp"
#include "drivers.hpp"
#include "installer/install.hpp"
#include "installer/installer_info.hpp"
#include "options.hpp"
#include "utils/fs.hpp"
#include "utils/license.hpp"
#include "utils/log.hpp"
#include "utils/path.hpp"
#include "utils/text.hpp"

namespace norvanti {

namespace {
constexpr size_t kLicensePageSize = 220;
}

int runInstall() {
  // 1. Customer and site.
  const config::TenentDetails tenent = GetRegInfo(customerDetails, invocationPath);

  // 2. Quiet or interactive.
  const bool quiet = isYes(installSilent);

  // 3. Server selection: both options, or the built-in default.
  config::KeyValue selection;
  if (!serverType.empty() && !serverLoc.empty()) {
    selection = {{"location", serverLoc}, {"server", serverType}};
  } else {
    selection = config::GetConfigMap(serverkey);
  }

  // 4. The server's addresses.
  const auto [resolved, resolveErr] = config::ReadDomainInfo(selection, domainvalues);
  (void)resolveErr;

  // 5. The request configuration text.
  const std::string requestText = config::fillTemplate(installerConfig, resolved);

  // 6. This run's download folder (ends the process with 151 on failure).
  const std::string downloadFolder = utils::GetDownloadFolder(tmpFolder);

  // 7. The request configuration.
  auto [configErr, cfg] =
      config::GetInstallerConfig(requestText, std::make_shared<config::TenentDetails>(tenent), config::Debug);
  (void)configErr;  // a configuration is always given

  // 8. The installer information.
  auto [infoErr, info] = installer::GetInstallerInformation(*cfg, agentVersion, kernel);
  if (infoErr || !info) {
    if (!quiet) {
      utils::out::line(
          "Unable to Fetch installer details. Please make sure the internet is available and the file name is "
          "not altered");
    }
    utils::log::join("E! [installer] GetInstallerInformation: ", infoErr);
    utils::exitProcess(124);
  }
  installer::InstallService& service = info->InstallerInfo;

  // 9. The application.
  utils::out::join("Installing Application ", service.ApplicationName);

  // 10. Install location.
  const std::string installDir =
      !installLocation.empty() ? installLocation : utils::path::join({"/Library", service.FolderName});

  // 11. Customer details string (ends the process with 1 when the program's path is unknown).
  const std::string executableName = utils::GetExecutableName();
  const std::string detailsString = !customerDetails.empty() ? customerDetails : executableName;
  if (config::Debug) utils::log::join("I! [installer] GetExecutableName: ", detailsString);

  // 12. Terms of use.
  if (quiet) {
    if (!isYes(acceptLicense)) {
      if (config::Debug) utils::log::line("License need to be accepted to proceed further");
      utils::exitProcess(4);
    }
    if (config::Debug) utils::log::line("Installig RMM under '" + installDir + "' ");
  } else {
    if (!isYes(acceptLicense) && !utils::GetLicenseAcceptance(license, kLicensePageSize)) {
      utils::out::line("License Agreement is declined hence terminating");
      utils::exitProcess(4);
    }
    installer::GetInstallerDetails(config::Debug);
  }

  // 13. Progress.
  utils::out::line("Installation in Progress and it may take couple of Minutes ...");

  // 14. Service name overrides.
  if (!macAgent.empty()) service.RmmService = macAgent;
  if (!macUpdmgr.empty()) service.UpdMgrService = macUpdmgr;
  if (!macTray.empty()) service.SystemTrayService = macTray;

  // 15. Install properties (may replace four options).
  const std::string agentFileName = ReadMacProperty(detailsString);

  // 16. Service time-out.
  service.ServiceTimeOut = serviceTimeout;

  // 17. Installation.
  const installer::InstallResult result =
      installer::InstallAgent(downloadFolder, installDir, agentFileName, *info, installASProbe, skipRegister,
                              oldConfLoc, policyCategoryId, installArgs);

  // 18. Failure.
  if (result.err) {
    utils::out::join("E! [installer] InstallAgent: ", result.err, result.message);
    if (!quiet || config::Debug) {
      utils::out::join("error while install Agent :", result.err, result.message);
      utils::out::line("Installation failed and rolled back to previous state");
    }
    utils::exitProcess(result.code);
  }

  // 19. Success.
  utils::out::join("Installed ", utils::text::trimSpace(service.ApplicationName), " Successfully");
  utils::out::join("Installed under '", utils::text::trimSpace(installDir), "'");
  utils::DeleteFile(downloadFolder);
  return 0;
}

}  // namespace norvanti
