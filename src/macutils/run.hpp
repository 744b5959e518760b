#pragma once
// The runner with terminate-then-kill time limit (system_profiler).
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "utils/error.hpp"

namespace macutils {

struct RunOutput {
  std::string output;  // standard output and standard error together
  utils::Error err;
};

RunOutput RunCommandMac(const std::string& name, std::chrono::nanoseconds timeout, const std::string& args);
RunOutput RunCommand(const std::string& name, std::chrono::nanoseconds timeout,
                     const std::vector<std::string>& args);

}  // namespace macutils
