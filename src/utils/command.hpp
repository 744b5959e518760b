#pragma once
// Process running. `CommandExecution` is the agent runner (kill at the
// limit, output captured, exit-code result); `runToEnd` is the plain
// "start, wait, collect" used for short helper programs.
#include <chrono>
#include <string>
#include <vector>

#include "utils/error.hpp"

namespace utils {

struct CommandResult {
  std::string output;
  Error err;
  int code = 0;  // child's exit status; -1 signal or time limit; -2 not started
};

// Runs the program with a limit in whole minutes; at the limit it is killed
// and what it printed so far is returned with the code -1.
CommandResult CommandExecution(const std::string& program, const std::vector<std::string>& args, int minutes);
// The same with any limit.
CommandResult CommandExecution(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::nanoseconds limit);

struct RunResult {
  std::string output;    // standard output and standard error together (when captured)
  int exitStatus = -1;   // valid when exited
  bool exited = false;   // ended by exit()
  Error err;             // start failure, "exit status N" or "signal: NAME"
};

// Starts `program` (PATH lookup when it has no slash) without a shell and
// without standard input, waits for it to end, and returns what it printed.
RunResult runToEnd(const std::string& program, const std::vector<std::string>& args, bool capture = true);

}  // namespace utils
