#pragma once
// The installer registry file: what was installed where, in the folder
// shared by all users.
#include <string>
#include <string_view>
#include <utility>

#include "config/keyvalue.hpp"
#include "installer/install.hpp"
#include "utils/error.hpp"

namespace installer {

inline constexpr std::string_view kRegistryFolder = "/Users/Shared/NorvantiInstaller";
inline constexpr std::string_view kRegistryFileName = "NorvantiInstaller.conf";

// The shared folder and the registry file (each logs "I! Registry Path "
// with verbose output).
std::string GetRegistryFolder();
std::string GetRegistryFile();

// Writes the registry file in the shared folder, creating the folder 0755.
utils::Error CreateRegFile(const std::string& installFolder, const std::string& agentService,
                           const std::string& updmgrService, const std::string& trayService);
// The same for a given folder and file.
utils::Error createRegFileAt(const std::string& folder, const std::string& file, const std::string& installFolder,
                             const std::string& agentService, const std::string& updmgrService,
                             const std::string& trayService);

// Reads "key=value" lines of a registry file.
std::pair<config::KeyValue, utils::Error> ReadRegFile(const std::string& path);
// Parses the content of a registry file.
config::KeyValue parseRegContent(std::string_view content);

// GetInstallerDetails on a given registry file.
InstallerDetails installerDetailsFrom(const std::string& path, bool debug);

}  // namespace installer
