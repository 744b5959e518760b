#pragma once
// The command-line options: their values live in these module-level
// variables, written by parsing and, for four of them, by the install
// property file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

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

// Puts every option variable back to its default.
void resetOptions();

// Outcome of parsing the arguments that follow the invocation path.
struct ParseOutcome {
  enum Kind { Parsed, Help, Failed };
  Kind kind = Parsed;
  std::string error;  // the error line when Failed
};
ParseOutcome parseOptions(const std::vector<std::string>& args);

// The usage listing ("Usage of <invocation>:" and two lines per option,
// sorted by name), every line ending in a line feed.
std::string usageListing(std::string_view invocation);

// Parses the command line into the option variables. On -h/-help writes the
// listing to standard error and ends the process with 0; on a parse error
// writes the error line and the listing and ends it with 2.
void parseCommandLine(int argc, char** argv);

// The integer option's syntax: optional sign, then decimal digits, or
// hexadecimal after 0x, octal after 0o or a bare leading 0, binary after 0b;
// within the signed 64-bit range. Errors: "parse error", "value out of range".
utils::Error parseInt64(std::string_view text, int64_t& out);

}  // namespace norvanti
