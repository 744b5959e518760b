#pragma once
#include <string>
#include <utility>

#include "utils/error.hpp"

namespace config {

// MD5 of a file as 32 lower-case hexadecimal digits (one streaming pass).
std::pair<std::string, utils::Error> hashFileMD5(const std::string& path);
// True when the file's MD5 equals `expected` byte for byte.
std::pair<bool, utils::Error> CheckMD5Sum(const std::string& path, const std::string& expected);

}  // namespace config
