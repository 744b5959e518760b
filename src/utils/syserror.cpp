/*
 * Turns error numbers into lower-cased system texts and builds "<op> <path>: <reason>" errors from
 * them, with either strerror_r variant.
 */
#include "utils/syserror.hpp"

#include <cstring>

namespace utils {

namespace {

// strerror_r comes in two flavours; both are handled here.
[[maybe_unused]] const char* strerrorResult(int, const char* buf) { return buf; }
[[maybe_unused]] const char* strerrorResult(const char* msg, const char*) { return msg; }

}  // namespace

std::string errnoText(int err) {
  char buf[256] = {0};
  // Overload resolution on strerror_r's return type picks the buffer for the int form and the
  // returned pointer for the char* form.
  std::string reason = strerrorResult(::strerror_r(err, buf, sizeof buf), buf);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' && (reason.size() < 2 || reason[1] >= 'a')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

Error systemError(std::string_view op, std::string_view path, int err) {
  return Error(std::string(op) + " " + std::string(path) + ": " + errnoText(err));
}

}  // namespace utils
