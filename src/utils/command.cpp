/*
 * Runs child programs either under a deadline, killing them when it passes, or straight to their
 * end, and folds the outcome into result records. CommandExecution hands a shared process to
 * waitInBackground with a deadline; an empty answer means the deadline passed, and the child is
 * then sent SIGKILL. runToEnd owns its process locally and waits without any limit.
 */
#include "utils/command.hpp"

#include <signal.h>

#include <memory>

#include "utils/log.hpp"
#include "utils/process.hpp"

namespace utils {

CommandResult CommandExecution(const std::string& program, const std::vector<std::string>& args, int minutes) {
  // Whole minutes become the general limit, e.g. 5 gives a 300-second deadline.
  return CommandExecution(program, args, std::chrono::minutes(minutes));
}

CommandResult CommandExecution(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::nanoseconds limit) {
  auto proc = std::make_shared<Process>(program, args, ChildOutput::Capture);
  if (auto err = proc->start()) {
    log::join("E! [installer] Failed to start the Process", err);
    // Code -2 marks a child that never started, so callers can tell it from an exit or a kill.
    return {"", err, -2};
  }

  if (auto state = waitInBackground(proc, std::chrono::steady_clock::now() + limit)) {
    if (state->err) {
      log::join("E! [installer] Process finished with error = ", state->err);
      // A child that exited keeps its own status; one ended by a signal reports -1.
      return {"", state->err, state->exited ? state->status : -1};
    }
    log::line("I! success");
    // With no error recorded the code is reported as 0, whatever the state holds, and the full
    // captured output is returned.
    return {proc->output(), Error(), 0};
  }

  if (auto err = proc->signal(SIGKILL)) {
    log::join("E! [installer] Failed to kill process: ", err);
    return {"", err, -1};
  }
  log::line("I! process killed as timeout reached");
  // Stop the capture now; the background waiter collects the killed child.
  return {proc->output(std::chrono::nanoseconds::zero()), Error(), -1};
}

RunResult runToEnd(const std::string& program, const std::vector<std::string>& args, bool capture) {
  Process proc(program, args, capture ? ChildOutput::Capture : ChildOutput::Discard);
  RunResult result;
  if (auto err = proc.start()) {
    result.err = err;
    return result;
  }
  ExitState state = proc.wait();
  result.output = proc.output();
  result.exited = state.exited;
  // The status is only copied when the child exited; a signal leaves -1.
  result.exitStatus = state.exited ? state.status : -1;
  result.err = state.err;
  return result;
}

}  // namespace utils
