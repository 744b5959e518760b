#pragma once
// The runner with terminate-then-kill time limit (system_profiler).
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "utils/error.hpp"
#include "utils/process.hpp"

namespace macutils {

// Time between the terminate signal at the limit and the kill signal.
inline constexpr std::chrono::seconds kKillGrace{5};

struct RunOutput {
  std::string output;  // standard output and standard error together
  utils::Error err;
};

// Splits `args` at runs of white space and runs the program as RunCommand.
RunOutput RunCommandMac(const std::string& name, std::chrono::nanoseconds timeout, const std::string& args,
                        std::chrono::nanoseconds grace = kKillGrace);
// Runs the program with the limit; the output is returned also on an error.
RunOutput RunCommand(const std::string& name, std::chrono::nanoseconds timeout,
                     const std::vector<std::string>& args, std::chrono::nanoseconds grace = kKillGrace);
// Starts the prepared command and waits for it with WaitTimeout.
utils::Error RunTimeout(utils::Process& cmd, std::chrono::nanoseconds timeout,
                        std::chrono::nanoseconds grace = kKillGrace);
// Waits for a started command: terminate signal at the limit, kill signal
// `grace` later. Exit status 0 is a success even after a signal; otherwise a
// command that reached the limit gives "Command timed out.".
utils::Error WaitTimeout(utils::Process& cmd, std::chrono::nanoseconds timeout,
                         std::chrono::nanoseconds grace = kKillGrace);

}  // namespace macutils
