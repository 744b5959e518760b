// Customer identity from the installer's file name, and the install property
// file (/Users/Shared/NorvantiInstaller/nrvpinstallconfig.properties).
#include "reginfo.hpp"

#include <ini.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include "drivers.hpp"
#include "options.hpp"
#include "utils/format.hpp"
#include "utils/log.hpp"
#include "utils/path.hpp"
#include "utils/syserror.hpp"

namespace norvanti {

namespace {

// Splits at every underscore: "a_b__c" gives "a", "b", "", "c"; a name without one, or an empty
// name, gives one piece.
std::vector<std::string> splitAtUnderscores(std::string_view name) {
  std::vector<std::string> pieces;
  size_t i = 0;
  while (true) {
    size_t j = name.find('_', i);
    if (j == std::string_view::npos) break;
    pieces.emplace_back(name.substr(i, j - i));
    i = j + 1;
  }
  pieces.emplace_back(name.substr(i));
  return pieces;
}

// Keys of the unnamed section, names exactly as written; a key given again
// (or continued on the next line) gets the further value after a line feed.
int collectUnnamedSection(void* user, const char* section, const char* name, const char* value) {
  // The INI parser reports keys before any section header with an empty section name; keys of
  // named sections are ignored. Returning 1 lets parsing go on.
  if (section && *section == '\0' && name) {
    auto& keys = *static_cast<std::map<std::string, std::string>*>(user);
    auto [it, fresh] = keys.try_emplace(name);
    if (!fresh) it->second += '\n';
    it->second += value ? value : "";
  }
  return 1;
}

struct LoadedProperties {
  std::map<std::string, std::string> keys;
  utils::Error err;
};

LoadedProperties loadProperties(const std::string& path) {
  LoadedProperties loaded;
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) {
    loaded.err = utils::systemError("open", path, errno);
    return loaded;
  }
  // rc is 0 on success, the first bad line's number on a syntax error, and negative when memory
  // ran out.
  const int rc = ini_parse_file(file, collectUnnamedSection, &loaded.keys);
  // A read failure is checked first, so it is reported instead of a parse error it may have
  // caused.
  if (std::ferror(file)) {
    loaded.err = utils::systemError("read", path, errno);
  } else if (rc > 0) {
    loaded.err = utils::Error("unable to parse " + path + ": error on line " + std::to_string(rc));
  } else if (rc < 0) {
    loaded.err = utils::Error("unable to parse " + path + ": out of memory");
  }
  (void)std::fclose(file);  // read only: nothing is lost when closing fails
  return loaded;
}

std::string valueOf(const std::map<std::string, std::string>& keys, const std::string& name) {
  auto it = keys.find(name);
  return it == keys.end() ? std::string() : it->second;
}

}  // namespace

std::string installPropertyFilePath() {
  return utils::path::join({"/Users/Shared", "NorvantiInstaller", "nrvpinstallconfig.properties"});
}

// Base 36 with digits 0-9 then letters in either case: "1z" gives 1×36+35 = 71, "-10" gives -36;
// an empty piece or a lone sign is invalid syntax.
utils::Error parseBase36(std::string_view piece, int64_t& out) {
  const auto fail = [&](std::string_view why) {
    return utils::Error("parsing " + utils::quote(piece) + ": " + std::string(why));
  };
  std::string_view s = piece;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return fail("invalid syntax");
  // A negative value may reach 2^63, one more than the positive maximum, so the lowest 64-bit
  // value parses.
  const uint64_t limit =
      negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'Z') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return fail("invalid syntax");
    }
    // Guarantees n×36+d stays within the limit before it is computed, so the unsigned value cannot
    // overflow.
    if (n > (limit - d) / 36) return fail("value out of range");
    n = n * 36 + d;
  }
  // Unsigned negation wraps to the two's-complement value, so n = 2^63 gives the lowest int64
  // without signed overflow.
  out = negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return {};
}

CustomerDetailsParse parseCustomerDetails(std::string_view name) {
  CustomerDetailsParse result;
  const std::vector<std::string> pieces = splitAtUnderscores(name);
  if (pieces.size() < 4) {
    result.verboseLines.push_back(utils::join("E! error while parsing fileName[FILENAME: ", pieces, "]"));
    return result;
  }
  // Counted from the end, so the prefix may itself contain underscores: in "setup_x_1z_a_b_c" the
  // customer piece is "1z" (71) and the site piece "a" (10); the last two pieces are not read.
  const std::string& customerPiece = pieces[pieces.size() - 4];
  const std::string& sitePiece = pieces[pieces.size() - 3];

  int64_t customer = 0;
  if (auto err = parseBase36(customerPiece, customer)) {
    result.verboseLines.push_back(utils::join("E! error while parsing customerId ", customerPiece, " ", err,
                                              "[FILENAME: ", pieces, "]"));
    return result;
  }
  result.verboseLines.push_back("I! Customer details is  " + std::string(utils::kInt64TypeName) + ", " +
                                std::to_string(customer) + " [FILENAME: " + utils::v(pieces) + "] ");

  int64_t site = 0;
  if (auto err = parseBase36(sitePiece, site)) {
    result.verboseLines.push_back(
        utils::join("E! error while parsing siteId ", sitePiece, " ", err, "[FILENAME: ", pieces, "]"));
    return result;
  }
  result.verboseLines.push_back("I! Site detail is " + std::string(utils::kInt64TypeName) + ", " +
                                std::to_string(site) + " [FILENAME: " + utils::v(pieces) + "] ");

  result.ok = true;
  result.details.TenentId = customer;
  result.details.SiteId = site;
  return result;
}

config::TenentDetails checkCustomerDetails(const std::string& name) {
  CustomerDetailsParse parsed = parseCustomerDetails(name);
  // The collected lines are printed only in debug mode; failures are otherwise silent apart from
  // the message below.
  if (config::Debug) {
    for (const auto& line : parsed.verboseLines) utils::log::line(line);
  }
  if (!parsed.ok) {
    utils::out::line("Do not alter the filename");
    // Ends the process with 133, so callers only ever receive parsed details.
    utils::exitProcess(133);
  }
  return parsed.details;
}

config::TenentDetails GetRegInfo(const std::string& fileName, const std::string& invocation) {
  if (config::Debug) utils::out::join("I! customerDetails", fileName, " exeNamePath ", invocation);
  // An empty file name falls back to the invocation path's base name.
  const std::string name = fileName.empty() ? utils::path::base(invocation) : fileName;
  return checkCustomerDetails(name);
}

std::string readMacPropertyFrom(const std::string& path, const std::string& customerDetailsString) {
  // The file is consumed whatever happens below.
  struct RemoveOnExit {
    // Holding a reference is enough: path is a parameter and outlives the guard.
    const std::string& path;
    ~RemoveOnExit() { (void)std::remove(path.c_str()); }  // best effort, as before: no message
  } removeOnExit{path};

  LoadedProperties loaded = loadProperties(path);
  if (loaded.err) {
    utils::log::join("File Not exist", path, " err ", loaded.err);
    // On a missing or unreadable file the option variables keep their values and the given string
    // is returned.
    return customerDetailsString;
  }
  // Keys absent from the file set these four variables to empty, overwriting any command-line
  // values.
  policyCategoryId = valueOf(loaded.keys, "policyCategoryId");
  installASProbe = valueOf(loaded.keys, "RUN_AS_PROBE");
  customerDetails = valueOf(loaded.keys, "fileName");
  installArgs = valueOf(loaded.keys, "install_args");

  utils::log::join("policyCategoryId: ", policyCategoryId);
  utils::log::join("installASProbe: ", installASProbe);
  utils::log::join("customerDetails: ", customerDetails);
  utils::log::join("arguments: ", installArgs);
  // The file's fileName wins when present; otherwise the caller's string is kept.
  return customerDetails.empty() ? customerDetailsString : customerDetails;
}

std::string ReadMacProperty(const std::string& customerDetailsString) {
  return readMacPropertyFrom(installPropertyFilePath(), customerDetailsString);
}

}  // namespace norvanti
