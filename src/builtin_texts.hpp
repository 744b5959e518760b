#pragma once
// The built-in texts of the program, embedded at build time from data/.
#include <string>

namespace norvanti {

extern const std::string serverkey;           // default server selection (key = value lines)
extern const std::string domainvalues;        // domain table (build setting)
extern const std::string installerConfig;     // installer-information request template
extern const std::string embconf;             // uninstaller configuration template (TOML)
extern const std::string macUninstallScript;  // uninstall script template
extern const std::string license;             // terms-of-use text

}  // namespace norvanti
