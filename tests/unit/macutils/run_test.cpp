#include <gtest/gtest.h>

#include <chrono>

#include "macutils/run.hpp"
#include "support/stand_ins.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

TEST(RunCommandMac, SplitsTheArgumentTextAtRunsOfWhiteSpace) {
  TempDir dir;
  auto script = dir.script("args", R"(echo "$#"; for a in "$@"; do echo "[$a]"; done)");
  auto r = macutils::RunCommandMac(script, 5s, "SPHardwareDataType -xml");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.output, "2\n[SPHardwareDataType]\n[-xml]\n");

  r = macutils::RunCommandMac(script, 5s, " \tSPHardwareDataType  \n -xml\r\n");
  EXPECT_EQ(r.output, "2\n[SPHardwareDataType]\n[-xml]\n");
  r = macutils::RunCommandMac(script, 5s, "");
  EXPECT_EQ(r.output, "0\n");
}

TEST(RunCommand, OutputIsKeptOnFailure) {
  TempDir dir;
  auto r = macutils::RunCommand(dir.script("fails", "echo said-this; echo and-this >&2; exit 7"), 5s, {});
  EXPECT_EQ(r.err.message(), "exit status 7");
  EXPECT_EQ(r.output, "said-this\nand-this\n");

  r = macutils::RunCommand("nrv-no-such-profiler", 5s, {"-xml"});
  EXPECT_EQ(r.err.message(), R"(exec: "nrv-no-such-profiler": executable file not found in $PATH)");
  EXPECT_EQ(r.output, "");
}

// The limit and the grace are short here; the shapes are what matters.
TEST(WaitTimeout, TerminateThenKill) {
  TempDir dir;
  struct Case {
    std::string name, body, output, err;
  } cases[] = {
      // Survives the terminate signal: killed after the grace.
      {"ignores-term", "trap 'echo got-term' TERM; echo waiting; while :; do sleep 0.05; done", "waiting\ngot-term\n",
       "Command timed out."},
      // Leaves cleanly on the terminate signal: a success.
      {"exits-0", "trap 'echo bye; exit 0' TERM; echo up; while :; do sleep 0.05; done", "up\nbye\n", ""},
      // Leaves with a failure status on it: timed out.
      {"exits-1", "trap 'exit 1' TERM; while :; do sleep 0.05; done", "", "Command timed out."},
      // Fails before the limit: the exit status, not a time-out.
      {"fails-early", "exit 9", "", "exit status 9"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    auto r = macutils::RunCommand(dir.script(c.name, c.body), 1s, {}, 500ms);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.err.message(), c.err) << c.name;
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(printed, "") << c.name;
  }
}

TEST(WaitTimeout, KilledProcessIsReapedAndSignalledOnlyAlone) {
  TempDir dir;
  // The child starts a grandchild that must survive: signals go to the child alone.
  auto script = dir.script("parent", "sleep 30 & echo $! > '" + dir.file("grandchild") +
                                         "'\ntrap '' TERM\nwhile :; do sleep 0.05; done");
  utils::Process cmd(script, {}, utils::ChildOutput::Discard);
  auto err = macutils::RunTimeout(cmd, 1s, 200ms);
  EXPECT_EQ(err.message(), "Command timed out.");
  EXPECT_EQ(cmd.signal(SIGKILL).message(), "os: process already finished");
  pid_t grandchild = std::stoi(dir.read("grandchild"));
  EXPECT_EQ(::kill(grandchild, 0), 0) << "the grandchild was signalled too";
  ::kill(grandchild, SIGKILL);
}

}  // namespace
