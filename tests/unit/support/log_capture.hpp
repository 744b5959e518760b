#pragma once
// Capture of standard output and of the log on standard error for the length
// of a scope; the log's date prefix ("YYYY/MM/DD HH:MM:SS ") is checked and
// dropped so that tests compare the lines themselves.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "utils/log.hpp"

namespace testsupport {

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Captured {
 public:
  Captured() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  ~Captured() { finish(); }
  // Ends the capture (once); the texts are then available.
  void finish() {
    if (done_) return;
    done_ = true;
    utils::out::flush();
    utils::log::flush();
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
  }
  const std::string& out() {
    finish();
    return out_;
  }
  std::vector<std::string> outLines() { return splitLines(out()); }
  // Log lines without their date prefix; a line without one is kept whole
  // and marked, so that a missing prefix fails the comparison.
  std::vector<std::string> logLines() {
    finish();
    static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    std::vector<std::string> lines;
    for (const auto& line : splitLines(err_)) {
      std::smatch m;
      lines.push_back(std::regex_search(line, m, prefix) ? m.suffix().str() : "<no date> " + line);
    }
    return lines;
  }

 private:
  bool done_ = false;
  std::string out_, err_;
};

}  // namespace testsupport
