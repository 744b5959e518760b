#pragma once
// The command-line options: their values live in these module-level
// variables, written by parsing and, for four of them, by the install
// property file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvanti {

extern std::string customerDetails;    // fileName
extern std::string tmpFolder;          // tmp
extern std::string installLocation;    // installDir
extern std::string agentVersion;       // version
extern std::string acceptLicense;      // AcceptLicense
extern std::string installASProbe;     // RUN_AS_PROBE
extern std::string installSilent;      // quiet
extern std::string verbose;            // verbose
extern std::string uninstall;          // uninstall
extern std::string pswd;               // password
extern std::string silent;             // silent
extern std::string skipRegister;       // skip-register
extern std::string oldConfLoc;         // oldconfLocation
extern std::string serverType;         // serverType
extern std::string serverLoc;          // serverLoc
extern std::string macAgent;           // macAgent
extern std::string macUpdmgr;          // macUpdmgr
extern std::string macTray;            // macTray
extern std::string productName;        // productName
extern std::string product;            // product
extern std::string folder;             // folder
extern std::string rmm;                // rmm
extern std::string policyCategoryId;   // policyCategoryId
extern std::string agentServiceName;   // agentService
extern std::string updmgrServiceName;  // updmgrService
extern std::string check;              // check
extern std::string installArgs;        // install_args
extern int64_t serviceTimeout;         // service_timeout
extern std::string kernel;             // kernel

// The invocation path (first element of the argument vector).
extern std::string invocationPath;

// The yes test: trimmed, lower-cased, exactly "yes".
bool isYes(std::string_view value);

}  // namespace norvanti
