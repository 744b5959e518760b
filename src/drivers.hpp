#pragma once
// The entry and the two command drivers.
#include <string>

#include "config/records.hpp"

namespace norvanti {

// The whole program: parses the arguments and runs the chosen mode. Returns
// the exit code of a successful installation (0); every other way out ends
// the process itself.
int run(int argc, char** argv);

// Install driver: the rest of the entry once neither uninstall nor check mode
// was chosen. Returns 0 after a successful installation.
int runInstall();

// Uninstall driver, given the agent's configuration folder.
bool callUninstall(const std::string& confFolder);

// Customer identity (ends the process with 133 when it cannot be read).
config::TenentDetails GetRegInfo(const std::string& fileName, const std::string& invocation);
config::TenentDetails checkCustomerDetails(const std::string& name);
// Install property file: returns the file name for the agent.
std::string ReadMacProperty(const std::string& customerDetailsString);

}  // namespace norvanti
