#pragma once
// Uninstall authorisation: the uninstall-policy and password-verification
// exchanges and the decision of Config::UninstallApp.
#include <string>
#include <string_view>
#include <utility>

#include "config/records.hpp"
#include "utils/error.hpp"

namespace config {

// Policy answer.
struct UninstallInf {
  std::string IsUninstall;  // "uninstallConfigType"
  std::string Description;  // "description"
  std::string Title;        // "title"
};

// Verification answer.
struct PasswordCheck {
  std::string IsPassCrt;    // "verificationStatus"
  std::string Description;  // "description"
  std::string Title;        // "title"
};

// Decoding of the two answers: members matched without regard to case,
// every member a JSON string (null leaves it empty); any other kind, or a
// body that is not a JSON object, fails the whole answer, which then stays
// empty.
std::pair<UninstallInf, utils::Error> decodeUninstallInf(std::string_view body);
std::pair<PasswordCheck, utils::Error> decodePasswordCheck(std::string_view body);

// The verification request body: {"password": <the password as a JSON string>}.
std::string passwordBody(const std::string& password);

std::pair<UninstallInf, utils::Error> getUninstallInf(Config& cfg);
PasswordCheck checkPassword(Config& cfg, const std::string& password);

}  // namespace config
