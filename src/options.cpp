/*
 * Holds the installer's command-line options as global variables and fills them from argv.
 * optionTable ties each option name to its variable, default and help text. parseOptions walks the
 * arguments in single-dash style (-name value, -name=value, --name), storing texts as given and
 * numbers through parseInt64, and stops at the first non-option or "--". parseCommandLine runs it
 * on argv; on a bad flag or a help request it writes the reason and the sorted usageListing to
 * standard error and exits. resetOptions puts every variable back to its table default.
 */
#include "options.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <variant>

#include "utils/format.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace norvanti {

// Each global from here through kernel is the target of one optionTable entry, and its initial
// value equals that entry's default.
std::string customerDetails;
std::string tmpFolder;
std::string installLocation;
std::string agentVersion;
std::string acceptLicense;
std::string installASProbe;
std::string installSilent;
std::string verbose;
std::string uninstall;
std::string pswd;
std::string silent = "false";        // NOLINT(cert-err58-cpp): fits the string's inline buffer: nothing allocated, nothing thrown
std::string skipRegister = "false";  // NOLINT(cert-err58-cpp): fits the string's inline buffer: nothing allocated, nothing thrown
std::string oldConfLoc;
std::string serverType;
std::string serverLoc;
std::string macAgent;
std::string macUpdmgr;
std::string macTray;
std::string productName;
std::string product;
std::string folder;
std::string rmm;
std::string policyCategoryId;
std::string agentServiceName;
std::string updmgrServiceName;
std::string check = "no";            // NOLINT(cert-err58-cpp): fits the string's inline buffer: nothing allocated, nothing thrown
std::string installArgs;
int64_t serviceTimeout = 15;
std::string kernel;

// Set from argv[0] by parseCommandLine (empty when absent) and used as the usage heading.
std::string invocationPath;

namespace {

struct Option {
  std::string_view name;
  // The default's alternative must match the target's kind, because resetOptions reads it with
  // std::get for that kind, which throws on a mismatch.
  std::variant<std::string*, int64_t*> target;
  std::variant<std::string_view, int64_t> defaultValue;
  std::string_view help;
};

// Registration order.
const std::vector<Option>& optionTable() {
  // A function-local static built on first use, so findOption can return pointers that stay valid
  // for the program's life.
  static const std::vector<Option> table = {
      {"fileName", &customerDetails, "", "Patch Action to be executed"},
      {"tmp", &tmpFolder, "", "TempFolder location ex:/tmp/test"},
      {"installDir", &installLocation, "", "installation directory ex: /opt/norvanti"},
      {"version", &agentVersion, "", "agent Version for installation"},
      {"AcceptLicense", &acceptLicense, "", "AcceptLicense (yes/no)"},
      {"RUN_AS_PROBE", &installASProbe, "", "Install agent as probe (yes/no)"},
      {"quiet", &installSilent, "", "Install silently with default values (yes/no)"},
      {"verbose", &verbose, "", "Print more logs for debug (yes/no)"},
      {"uninstall", &uninstall, "", "To uninstall (yes/no)"},
      {"password", &pswd, "", "To check and get the uninstall information"},
      {"silent", &silent, "false", "silent uninstallation (yes/no)"},
      {"skip-register", &skipRegister, "false", "to skip registration (true/false)"},
      {"oldconfLocation", &oldConfLoc, "", "old location of assetinfo.conf"},
      {"serverType", &serverType, "", "PROD or PRESTAGE or DEV or STAGE"},
      {"serverLoc", &serverLoc, "", "US or EU"},
      {"macAgent", &macAgent, "", "MAC agent plist name"},
      {"macUpdmgr", &macUpdmgr, "", "MAC updmgr plist name"},
      {"macTray", &macTray, "", "MAC system tray plist name"},
      {"productName", &productName, "", "To check and get the productName"},
      {"product", &product, "", "To check and get the product"},
      {"folder", &folder, "", "To check and get the folder"},
      {"rmm", &rmm, "", "To check and get the rmm"},
      {"policyCategoryId", &policyCategoryId, "", "PolicyCategoryId to which the asset need to be associated"},
      {"agentService", &agentServiceName, "", "norvanti service name"},
      {"updmgrService", &updmgrServiceName, "", "updmgr service name"},
      {"check", &check, "no", "to check norvanti.exe existence(yes/no)"},
      {"install_args", &installArgs, "", ""},
      {"service_timeout", &serviceTimeout, int64_t{15}, "service timeout in seconds"},
      {"kernel", &kernel, "", "kernel version"},
  };
  return table;
}

// Linear, case-sensitive exact match on the name; returns null for an unknown name.
const Option* findOption(std::string_view name) {
  for (const auto& opt : optionTable()) {
    if (opt.name == name) return &opt;
  }
  return nullptr;
}

// Stores a value into an option; the error is the reason a value is refused.
utils::Error setOption(const Option& opt, const std::string& value) {
  if (auto* s = std::get_if<std::string*>(&opt.target)) {
    **s = value;
    return {};
  }
  int64_t n = 0;
  // On a parse error the integer target keeps its previous value.
  if (auto err = parseInt64(value, n)) return err;
  *std::get<int64_t*>(opt.target) = n;
  return {};
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 exceeds every base, so any other character fails the d >= base test in parseInt64.
  return 99;
}

}  // namespace

// Only the word yes after trimming and ASCII lowercasing counts: " Yes " is true, while "y" and
// "true" are false.
bool isYes(std::string_view value) { return utils::text::toLowerAscii(utils::text::trimSpace(value)) == "yes"; }

void resetOptions() {
  for (const auto& opt : optionTable()) {
    if (auto* s = std::get_if<std::string*>(&opt.target)) {
      **s = std::string(std::get<std::string_view>(opt.defaultValue));
    } else {
      *std::get<int64_t*>(opt.target) = std::get<int64_t>(opt.defaultValue);
    }
  }
}

// Accepts an optional sign, then a 0x, 0o or 0b prefix in either case, or a leading 0 for octal:
// "0x1F" is 31, "-010" is -8 and "0" is 0, while "0x", "09" and "+" are parse errors. out is
// written only on success.
utils::Error parseInt64(std::string_view text, int64_t& out) {
  utils::Error syntax("parse error");
  utils::Error range("value out of range");
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax;
  unsigned base = 10;
  if (s[0] == '0' && s.size() > 1) {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x') {
      base = 16, s.remove_prefix(2);
    } else if (p == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (p == 'b') {
      base = 2, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
    if (s.empty()) return syntax;
  }
  // Magnitude limit: 2^63 - 1, or 2^63 for a negative value.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t n = 0;
  for (char c : s) {
    unsigned d = static_cast<unsigned>(digitValue(c));
    if (d >= base) return syntax;
    // Checks before multiplying so n never wraps. For 9223372036854775808, n is 922337203685477580
    // at the last digit; (limit - 8) / 10 is 922337203685477579 for a positive value, giving a
    // range error, but 922337203685477580 for a negative one, which is accepted.
    if (n > (limit - d) / base) return range;
    n = n * base + d;
  }
  // For n = 2^63, 0 - n wraps to 2^63 in uint64_t and converts to the lowest int64_t value.
  out = negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return {};
}

ParseOutcome parseOptions(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // A lone "-" or any argument not starting with '-' ends parsing; that argument and all after
    // it are left unread, with no error.
    if (arg.size() < 2 || arg[0] != '-') break;  // not an option: parsing ends
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options
      dashes = 2;
    }
    std::string name = arg.substr(dashes);
    // A name with three leading dashes or starting with '=' is a syntax error.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return {ParseOutcome::Failed, "bad flag syntax: " + arg};
    }
    ++i;
    bool hasValue = false;
    std::string value;
    // The search starts at 1 because name[0] cannot be '=' here.
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const Option* opt = findOption(name);
    if (!opt) {
      // help and h are recognized only when no option has that name, and also when given with an
      // =value.
      if (name == "help" || name == "h") return {ParseOutcome::Help, ""};
      return {ParseOutcome::Failed, "flag provided but not defined: -" + name};
    }
    // Without =value the next argument is taken whatever it looks like, so "-tmp -verbose" sets
    // tmp to "-verbose". A repeated flag keeps its last value.
    if (!hasValue && i < args.size()) {
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) return {ParseOutcome::Failed, "flag needs an argument: -" + name};
    if (auto err = setOption(*opt, value)) {
      return {ParseOutcome::Failed,
              "invalid value " + utils::quote(value) + " for flag -" + name + ": " + err.message()};
    }
  }
  return {};
}

// Lists options sorted by the byte order of their names, so capitalized names come first; a zero
// or empty default is not shown, so service_timeout ends with "(default 15)" while tmp has no
// default note.
std::string usageListing(std::string_view invocation) {
  std::vector<const Option*> sorted;
  for (const auto& opt : optionTable()) sorted.push_back(&opt);
  std::sort(sorted.begin(), sorted.end(), [](const Option* a, const Option* b) { return a->name < b->name; });
  std::string out = "Usage of " + std::string(invocation) + ":\n";
  for (const Option* opt : sorted) {
    const bool isInt = std::holds_alternative<int64_t*>(opt->target);
    out += "  -" + std::string(opt->name) + (isInt ? " int" : " string") + "\n    \t" + std::string(opt->help);
    if (isInt) {
      if (auto d = std::get<int64_t>(opt->defaultValue); d != 0) out += " (default " + std::to_string(d) + ")";
    } else if (auto d = std::get<std::string_view>(opt->defaultValue); !d.empty()) {
      out += " (default " + utils::quote(d) + ")";
    }
    out += "\n";
  }
  return out;
}

void parseCommandLine(int argc, char** argv) {
  invocationPath = argc > 0 && argv[0] ? argv[0] : "";
  std::vector<std::string> args;
  for (int k = 1; k < argc; ++k) args.emplace_back(argv[k]);
  ParseOutcome outcome = parseOptions(args);
  if (outcome.kind == ParseOutcome::Parsed) return;
  std::string text;
  if (outcome.kind == ParseOutcome::Failed) text = outcome.error + "\n";
  text += usageListing(invocationPath);
  // Flushes buffered output first so earlier lines appear before the usage text.
  utils::out::flush();
  // Nothing more can be said when standard error cannot be written.
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
  (void)std::fflush(stderr);
  // Help exits with 0 and a bad flag with 2; a successful parse returned above without printing.
  utils::exitProcess(outcome.kind == ParseOutcome::Help ? 0 : 2);
}

}  // namespace norvanti
