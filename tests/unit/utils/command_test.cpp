/*
 * Tests for utils::Process, utils::lookPath, utils::CommandExecution and utils::runToEnd, each
 * driven by small shell scripts written into a temporary folder. A Process is built from a program
 * and arguments. start() returns an error that is falsy on success, then wait() gives a state and
 * output() the combined stdout and stderr. CommandExecution runs a program up to a time limit and
 * returns output, error and code, logging to stderr, which the tests capture with gtest's
 * CaptureStderr. Two polling helpers give the runner up to 10 s to reap a killed child and to
 * close its descriptors.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "support/stand_ins.hpp"
#include "utils/command.hpp"
#include "utils/process.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

// Waits (at most 10 s) until `pid` has been reaped by somebody else; the
// check itself never reaps.
bool reapedEventually(pid_t pid) {
  // Polls against a steady-clock deadline every 20 ms, so a slow machine only delays the result
  // and never fails it early.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    siginfo_t info{};
    // WNOWAIT leaves a finished child unreaped, so probing changes nothing. ECHILD means the pid
    // is no longer a waitable child of this process, which is taken as proof that the runner
    // reaped it.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD)
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Polls until the open-descriptor count equals the count taken before the run, showing that the
// runner closed its pipe ends.
bool fdCountBackTo(int count) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (testsupport::openFdCount() == count) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(Process, ChildSeesNullInputOnePipeAndNoForeignDescriptors) {
  TempDir dir;
  // A descriptor opened without close-on-exec by some other part of the program.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  // The script prints $0 and the argument count, then each argument between colons, so an empty
  // argument shows up as an empty field. Comparing the readlink targets of fd 1 and fd 2 shows
  // that both go to one pipe, and the /proc check shows whether the stray descriptor number exists
  // in the child.
  auto script = dir.script("probe", R"SH(echo "argv0=$0 args=$#:$1:$2"
echo "in=$(readlink /proc/$$/fd/0)"
[ "$(readlink /proc/$$/fd/1)" = "$(readlink /proc/$$/fd/2)" ] && echo same-pipe
[ -e /proc/$$/fd/)SH" + std::to_string(stray) + R"SH( ] && echo leaked
echo to-err >&2
echo last)SH");
  // "a b" must arrive as one argument and "" must not be dropped, giving "args=2:a b:" in the
  // output.
  utils::Process proc(script, {"a b", ""});
  ASSERT_FALSE(proc.start());
  auto state = proc.wait();
  ::close(stray);
  EXPECT_TRUE(state.success()) << state.err.message();
  // "to-err" appears in order between stdout lines because both streams share one pipe, and
  // "leaked" is absent.
  EXPECT_EQ(proc.output(), "argv0=" + script + " args=2:a b:\nin=/dev/null\nsame-pipe\nto-err\nlast\n");
}

TEST(Process, StartFailuresAndLookup) {
  TempDir dir;
  dir.write("plain", "#!/bin/sh\n", 0644);
  dir.script("tool", "echo found-through-path");
  // The final lookup of "tool" by bare name relies on prefix putting dir on PATH for this scope.
  testsupport::PathPrefix prefix(dir.path());

  struct Case {
    std::string program, err;
  } cases[] = {
      {dir.file("missing"), "fork/exec " + dir.file("missing") + ": no such file or directory"},
      {dir.file("plain"), "fork/exec " + dir.file("plain") + ": permission denied"},
      {"nrv-no-such-tool", R"(exec: "nrv-no-such-tool": executable file not found in $PATH)"},
      // Not executable: skipped in the lookup.
      {"plain", R"(exec: "plain": executable file not found in $PATH)"},
  };
  for (const auto& c : cases) {
    utils::Process proc(c.program, {});
    EXPECT_EQ(proc.start().message(), c.err) << c.program;
  }

  utils::Process found("tool", {});
  ASSERT_FALSE(found.start());
  EXPECT_TRUE(found.wait().success());
  EXPECT_EQ(found.output(), "found-through-path\n");
}

TEST(Process, RelativePathEntryIsNotUsed) {
  TempDir dir;
  dir.script("tool", "echo from-working-folder");
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  ::setenv("PATH", (":" + saved).c_str(), 1);
  auto [path, err] = utils::lookPath("tool");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(err.message(), R"(exec: "tool": cannot run executable found relative to current directory)");
}

TEST(CommandExecution, EndsOfTheChild) {
  TempDir dir;
  // Failing cases expect empty output even though the script echoed "dropped", so output is kept
  // only on success here. A death by signal gives code -1 and a "signal:" message. The third
  // argument of CommandExecution is the time limit.
  struct Case {
    std::string name, body;
    std::string output, err, logged;
    int code;
  } cases[] = {
      {"two-lines", "echo one; echo two >&2", "one\ntwo\n", "", "I! success", 0},
      {"status-3", "echo dropped; exit 3", "", "exit status 3", "E! [installer] Process finished with error =  exit status 3", 3},
      {"status-125", "exit 125", "", "exit status 125", "exit status 125", 125},
      {"killed", "echo dropped; kill -KILL $$", "", "signal: killed", "E! [installer] Process finished with error =  signal: killed", -1},
      {"terminated", "kill -TERM $$", "", "signal: terminated", "signal: terminated", -1},
  };
  for (const auto& c : cases) {
    auto script = dir.script(c.name, c.body);
    testing::internal::CaptureStderr();
    auto r = utils::CommandExecution(script, {}, 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(r.err.message(), c.err) << c.name;
    EXPECT_EQ(bool(r.err), !c.err.empty()) << c.name;
    EXPECT_EQ(r.code, c.code) << c.name;
    // Each run must log its line followed by a newline: "I! success" on success, or an "E!
    // [installer] Process finished with error =" line on failure.
    EXPECT_NE(log.find(c.logged + "\n"), std::string::npos) << c.name << ": " << log;
  }
}

TEST(CommandExecution, MissingProgramIsCodeMinusTwo) {
  testing::internal::CaptureStderr();
  auto r = utils::CommandExecution("/nonexistent/bin/norvanti", {"--register", "true"}, 5);
  std::string log = testing::internal::GetCapturedStderr();
  // -2 marks a failure to start, apart from the exit codes and the -1 used for signals.
  EXPECT_EQ(r.code, -2);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.err.message(), "fork/exec /nonexistent/bin/norvanti: no such file or directory");
  EXPECT_NE(log.find(" E! [installer] Failed to start the Process fork/exec /nonexistent/bin/norvanti: no such file "
                     "or directory\n"),
            std::string::npos)
      << log;
}

TEST(CommandExecution, KilledAtTheLimitKeepsPartialOutputAndLeavesNothingBehind) {
  TempDir dir;
  // The script records its pid and then execs sleep, so the recorded pid is the very process the
  // runner has to kill at the limit.
  auto script = dir.script("hang", "echo $$ > '" + dir.file("pid") + "'\necho partial\necho more >&2\nexec sleep 30");
  // The count is taken before the run so that any pipe end left open afterwards shows as a
  // difference.
  const int fdsBefore = testsupport::openFdCount();

  testing::internal::CaptureStderr();
  auto r = utils::CommandExecution(script, {}, 1500ms);
  std::string log = testing::internal::GetCapturedStderr();

  // At the limit the code is -1 with no error, and the output gathered so far is kept, unlike the
  // non-zero exits above. Only the kill message is logged, never "Process finished".
  EXPECT_EQ(r.code, -1);
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.output, "partial\nmore\n");
  EXPECT_NE(log.find("I! process killed as timeout reached\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Process finished"), std::string::npos) << log;

  pid_t pid = std::stoi(dir.read("pid"));
  EXPECT_TRUE(reapedEventually(pid)) << "the killed child was not reaped";
  EXPECT_TRUE(fdCountBackTo(fdsBefore)) << testsupport::openFdCount() << " open, " << fdsBefore << " before";
}

TEST(CommandExecution, DescendantHoldingThePipeDoesNotHangTheRun) {
  TempDir dir;
  // The background sleeper inherits the output pipe and keeps it open.
  auto script = dir.script("daemonize", "sleep 30 &\necho $! > '" + dir.file("bg") + "'\necho started");
  testing::internal::CaptureStderr();
  // The run must return once the script exits, even though the background sleep still holds the
  // write end of the pipe.
  auto r = utils::CommandExecution(script, {}, 1);
  testing::internal::GetCapturedStderr();
  ::kill(std::stoi(dir.read("bg")), SIGKILL);
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.output, "started\n");
}

TEST(RunToEnd, StatusOutputAndDiscard) {
  TempDir dir;
  auto script = dir.script("status", "echo out; echo err >&2; exit 4");
  // By default the output is captured. The status reports exited=true and exitStatus 4, and err
  // carries "exit status 4".
  auto r = utils::runToEnd(script, {});
  EXPECT_EQ(r.output, "out\nerr\n");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitStatus, 4);
  EXPECT_EQ(r.err.message(), "exit status 4");

  // Passing false discards the output but still reports the exit status.
  auto quiet = utils::runToEnd(script, {}, false);
  EXPECT_EQ(quiet.output, "");
  EXPECT_EQ(quiet.exitStatus, 4);

  // A failed PATH lookup never starts anything, so exited stays false.
  auto missing = utils::runToEnd("nrv-no-such-tool", {"-c", "x"});
  EXPECT_FALSE(missing.exited);
  EXPECT_EQ(missing.err.message(), R"(exec: "nrv-no-such-tool": executable file not found in $PATH)");
}

}  // namespace
