// The uninstall driver: server selection from the agent's own files, the
// built-in uninstaller configuration, the tenant identity, endpoint
// discovery, the server's authorisation and the uninstall script.
#include <cstdio>

#include "builtin_texts.hpp"
#include "config/keyvalue.hpp"
#include "config/loader.hpp"
#include "drivers.hpp"
#include "installer/uninstall_script.hpp"
#include "options.hpp"
#include "utils/log.hpp"
#include "utils/path.hpp"

namespace norvanti {

bool callUninstall(const std::string& confFolder) {
  // 1. Server selection from serverkey.txt (an unreadable file leaves it empty).
  auto [selection, keyErr] = config::ReadFileInfo(utils::path::join({confFolder, "serverkey.txt"}), true);
  if (keyErr) utils::out::join("E! [uninstaller] Unable to get serverkey. ", keyErr);

  // 2. A location changed after installation (location.txt) takes precedence.
  auto [location, locErr] = config::ReadFileInfo(utils::path::join({confFolder, "location.txt"}), true);
  if (!locErr) {
    auto it = location.find("location");
    selection["migrate"] = it == location.end() ? std::string() : it->second;
  }

  // 3. The server's addresses.
  auto [names, domainErr] = config::ReadDomainInfo(selection, domainvalues);
  (void)domainErr;

  // 4. The uninstaller configuration text for that server.
  const std::string text = config::fillTemplate(embconf, names);

  // 5.
  auto [cfgErr, cfg] = config::GetUninstallerConfiguration("localnorvanticache.conf", text);
  if (cfgErr) {
    utils::out::join("E! Unable to parse config file", cfgErr);
    return false;
  }

  // 6.
  if (auto err = cfg->GetTenantInfo(utils::path::join({confFolder, "assetinfo.conf"}))) {
    utils::out::join("E! Error while processing assetinfo.conf file", err);
    return false;
  }

  // 7.
  cfg->CheckAndReload();

  // 8.
  if (!cfg->UninstallApp(pswd, silent)) return false;

  // 9.
  if (installer::UninstallUsingScript(confFolder, macUninstallScript, product, productName, folder, rmm))
    return false;

  // 10.
  (void)std::remove(utils::path::join({confFolder, "..", "uninstall.sh"}).c_str());  // best effort, no message
  return true;
}

}  // namespace norvanti
