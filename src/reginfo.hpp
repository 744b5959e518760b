#pragma once
// Customer identity from the installer's file name, and the install property
// file that supplies four of the options.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"
#include "utils/error.hpp"

namespace norvanti {

// The shared installer folder's property file.
std::string installPropertyFilePath();

// A signed 64-bit number in base 36 (optional sign, digits 0-9 and a-z in
// either case).
utils::Error parseBase36(std::string_view piece, int64_t& out);

// The parse of a customer details string, with the verbose log lines it
// gives (written only in verbose mode) in order.
struct CustomerDetailsParse {
  bool ok = false;
  config::TenentDetails details;
  std::vector<std::string> verboseLines;
};
CustomerDetailsParse parseCustomerDetails(std::string_view name);

// ReadMacProperty on a property file at `path`.
std::string readMacPropertyFrom(const std::string& path, const std::string& customerDetailsString);

}  // namespace norvanti
