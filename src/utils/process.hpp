#pragma once
// One external program run: started directly (no shell) with an argument
// list, a name without a slash looked up in PATH, standard input from
// /dev/null, standard output and standard error together into one pipe (or
// to /dev/null). Every descriptor this layer opens is close-on-exec, and the
// child gets no descriptor beyond 0, 1 and 2. Signals go to the child alone.
//
// The three runners (CommandExecution, RunCommand, ExecuteCommandWithTimeOut)
// and runToEnd are built on it.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "utils/error.hpp"

namespace utils {

enum class ChildOutput { Capture, Discard };

// How a reaped child ended.
struct ExitState {
  bool exited = false;  // ended by exit(); `status` holds its exit status
  int status = 0;
  int signal = 0;       // the signal that ended it, when not exited
  bool coreDumped = false;
  Error err;            // none for exit status 0; "exit status N" / "signal: NAME"
  bool success() const { return exited && status == 0; }
};

// How long the capture keeps reading after the child has ended, for output
// still on its way (or held open by a descendant that inherited the pipe).
inline constexpr std::chrono::milliseconds kOutputLinger{2000};

class Process {
 public:
  Process(std::string program, std::vector<std::string> args, ChildOutput output = ChildOutput::Capture);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts the program once. Errors: `exec: "name": executable file not
  // found in $PATH` when the lookup fails, `fork/exec PATH: REASON` when the
  // program cannot be run.
  Error start();
  pid_t pid() const { return pid_; }

  // Sends a signal to the child alone. Once the child has been reaped this
  // fails with "os: process already finished" (the pid may belong to someone
  // else by then).
  Error signal(int sig);

  // Blocks until the child has ended and reaps it. Call from one thread.
  ExitState wait();

  // Ends the capture and returns everything read: reading goes on until the
  // pipe's end of file or until `linger` has passed, whichever comes first,
  // then whatever is already in the pipe is taken and the pipe is closed.
  // A zero linger stops the capture at once. Safe from any thread; later
  // calls return the same text. Empty when the output was discarded.
  std::string output(std::chrono::nanoseconds linger = kOutputLinger);

 private:
  class Capture;

  std::string program_;
  std::vector<std::string> args_;
  ChildOutput mode_;
  pid_t pid_ = -1;
  std::mutex mu_;       // guards `reaped_` against a concurrent signal()
  bool reaped_ = false;
  std::unique_ptr<Capture> capture_;
};

// Starts a background waiter that reaps the process and then finishes its
// capture, and waits for its report until `deadline`. Returns nothing when the
// deadline comes first; the waiter still collects the process later, without
// ever blocking on anybody.
std::optional<ExitState> waitInBackground(const std::shared_ptr<Process>& proc,
                                          std::chrono::steady_clock::time_point deadline);

// Resolves a program name the way start() does: a name with a slash is used
// as it is; otherwise the first executable regular file among the absolute
// directories of PATH.
std::pair<std::string, Error> lookPath(const std::string& name);

}  // namespace utils
