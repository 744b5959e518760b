#pragma once
// Helpers shared by the fuzz targets: a check that aborts (libFuzzer then
// saves the input), quiet sinks, and the input split into pieces.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "utils/log.hpp"

#define FUZZ_CHECK(cond)                                                                   \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

namespace fuzzsupport {

class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Sends the program's standard-output lines and its log into nothing, so
// that a run does not print a line per input. The log's sink keeps the
// stream that is in force when it is first used; it is made once here with
// /dev/null in force, and libFuzzer's own reports still go to stderr.
inline void silenceSinks() {
  static NullBuffer nothing;
  std::cout.rdbuf(&nothing);
  FILE* devnull = std::fopen("/dev/null", "w");
  if (devnull == nullptr) return;
  FILE* const saved = stderr;
  stderr = devnull;
  utils::log::flush();  // makes the log's sink now
  stderr = saved;
}

inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each NUL byte (a text without NUL is one piece).
inline std::vector<std::string> splitAtNul(std::string_view text) {
  std::vector<std::string> pieces;
  size_t i = 0;
  while (true) {
    size_t j = text.find('\0', i);
    if (j == std::string_view::npos) break;
    pieces.emplace_back(text.substr(i, j - i));
    i = j + 1;
  }
  pieces.emplace_back(text.substr(i));
  return pieces;
}

}  // namespace fuzzsupport
