/*
 * Runs an external program with captured output and a two-stage time limit. RunCommandMac splits
 * an argument string into fields, RunCommand builds the process, RunTimeout starts it, and
 * WaitTimeout waits on it while a watchdog thread sends SIGTERM at the limit and SIGKILL after the
 * grace period.
 */
#include "macutils/run.hpp"

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "utils/log.hpp"

namespace macutils {

namespace {

// Splits at runs of blank characters with no quoting: "SPHardwareDataType -xml" gives two fields,
// and a blank text gives none.
std::vector<std::string> splitFields(const std::string& text) {
  static constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::vector<std::string> fields;
  size_t pos = text.find_first_not_of(kSpace);
  while (pos != std::string::npos) {
    size_t end = text.find_first_of(kSpace, pos);
    fields.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    pos = end == std::string::npos ? end : text.find_first_not_of(kSpace, end);
  }
  return fields;
}

}  // namespace

RunOutput RunCommandMac(const std::string& name, std::chrono::nanoseconds timeout, const std::string& args,
                        std::chrono::nanoseconds grace) {
  return RunCommand(name, timeout, splitFields(args), grace);
}

RunOutput RunCommand(const std::string& name, std::chrono::nanoseconds timeout, const std::vector<std::string>& args,
                     std::chrono::nanoseconds grace) {
  utils::Process cmd(name, args, utils::ChildOutput::Capture);
  utils::Error err = RunTimeout(cmd, timeout, grace);
  return {cmd.output(), err};
}

utils::Error RunTimeout(utils::Process& cmd, std::chrono::nanoseconds timeout, std::chrono::nanoseconds grace) {
  if (auto err = cmd.start()) return err;
  return WaitTimeout(cmd, timeout, grace);
}

utils::Error WaitTimeout(utils::Process& cmd, std::chrono::nanoseconds timeout, std::chrono::nanoseconds grace) {
  // The two timers run on one watchdog thread; everything it shares with
  // this thread (whether the limit was reached, whether the process ended)
  // is under `mu`, so the kill step can never start after the wait is over.
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  bool fired = false;
  const auto limitAt = std::chrono::steady_clock::now() + timeout;

  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    // True when the process ended before the limit; no signal is sent then.
    if (cv.wait_until(lock, limitAt, [&] { return ended; })) return;
    fired = true;
    // If the terminate signal cannot be sent, no kill signal follows.
    if (auto err = cmd.signal(SIGTERM)) {
      utils::out::write("E! [agent] Error terminating process: " + err.message());
      return;
    }
    const auto killAt = std::chrono::steady_clock::now() + grace;
    if (cv.wait_until(lock, killAt, [&] { return ended; })) return;
    if (auto err = cmd.signal(SIGKILL)) utils::out::write("E! [agent] Error killing process: " + err.message());
  });

  utils::ExitState state = cmd.wait();
  bool limitReached;
  {
    std::lock_guard lock(mu);
    // Setting ended under the lock stops the watchdog at whichever wait it is in; the join before
    // returning is needed because the thread refers to this frame's locals.
    ended = true;
    limitReached = fired;
    cv.notify_all();
  }
  watchdog.join();

  if (state.success()) return utils::Error();
  if (limitReached) return utils::Error("Command timed out.");
  // A failure without the watchdog firing keeps the error from wait.
  return state.err;
}

}  // namespace macutils
