#pragma once
// Texts of failed system calls, in the system's "<op> <path>: <reason>" form.
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace utils {

// The system's text for the error number `err`, its first letter lowered
// unless it starts an abbreviation: "no such file or directory",
// "RFS specific error".
std::string errnoText(int err);

// A system error as "<op> <path>: <reason>", e.g. "stat /a: permission denied".
Error systemError(std::string_view op, std::string_view path, int err);

}  // namespace utils
