#pragma once
// Whole-file reads and complete writes, with errors in the system's
// "<op> <path>: <reason>" form.
#include <cstddef>
#include <string>

#include "utils/error.hpp"

namespace utils {

struct FileContent {
  std::string content;  // empty when err is set
  Error err;
};

// The content of the file at `path` ("open ..." or "read ..." errors).
FileContent readWholeFile(const std::string& path);

// Writes all `size` bytes to `fd`, resuming after interruptions and short
// writes; `path` names the file in a "write ..." error.
Error writeAll(int fd, const char* data, size_t size, const std::string& path);

}  // namespace utils
