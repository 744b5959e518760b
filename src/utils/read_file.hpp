#pragma once
// Reading a whole file, with errors in the system's "<op> <path>: <reason>"
// form ("open ..." or "read ...").
#include <string>

#include "utils/error.hpp"

namespace utils {

struct FileContent {
  std::string content;  // empty when err is set
  Error err;
};

FileContent readWholeFile(const std::string& path);

}  // namespace utils
