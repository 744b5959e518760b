#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "service/launchd.hpp"
#include "support/stand_ins.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

// A launchctl stand-in that records each run's arguments as one line
// ("bootout|system|/path") and answers "bootout" and "unload" with the given
// shell commands; it also prints, which must go nowhere.
class Launchctl : public testing::Test {
 protected:
  TempDir dir;
  testsupport::PathPrefix prefix{dir.path()};

  void standIn(const std::string& onBootout, const std::string& onUnload) {
    dir.script("launchctl", "echo launchctl-output; echo launchctl-error >&2\n"
                            "(IFS='|'; echo \"$*\") >> '" + dir.file("runs") + "'\n"
                            "case \"$1\" in bootout) " + onBootout + ";; unload) " + onUnload + ";; esac");
  }
  std::string runs() const { return dir.read("runs"); }
};

TEST_F(Launchctl, StopServiceFallsBackToUnload) {
  const std::string plist = "/Library/LaunchDaemons/com.norvanti.UpgradeScheduler.plist";
  struct Case {
    std::string name, onBootout, onUnload, runs, err, logged;
  } cases[] = {
      {"loaded", "exit 0", "exit 0", "bootout|system|" + plist + "\n", "", ""},
      {"not-loaded", "exit 113", "exit 0", "bootout|system|" + plist + "\nunload|" + plist + "\n", "",
       "E! err in bootouting service, so trying unload  exit status 113\n"},
      {"both-fail", "exit 5", "exit 3", "bootout|system|" + plist + "\nunload|" + plist + "\n", "exit status 3",
       "E! err in bootouting service, so trying unload  exit status 5\n"},
  };
  for (const auto& c : cases) {
    standIn(c.onBootout, c.onUnload);
    // Removing the runs file first makes it record only this case's calls.
    std::filesystem::remove(dir.file("runs"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto err = service::StopService(plist);
    std::string log = testing::internal::GetCapturedStderr();
    // The child's own output goes nowhere: standard output stays empty, and standard error holds
    // at most the log line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    EXPECT_EQ(err.message(), c.err) << c.name;
    EXPECT_EQ(runs(), c.runs) << c.name;
    if (c.logged.empty()) {
      EXPECT_EQ(log, "") << c.name;
    } else {
      // One log line: the date, a blank, the text.
      ASSERT_GE(log.size(), 20u) << c.name;
      // Skips the 20 characters of date and blank at the start so the rest can be compared
      // exactly.
      EXPECT_EQ(log.substr(20), c.logged) << c.name;
    }
  }
}

TEST_F(Launchctl, StopServiceWithoutLaunchctl) {
  ::setenv("PATH", dir.path().c_str(), 1);  // nothing there
  testing::internal::CaptureStderr();
  auto err = service::StopService("/Library/LaunchDaemons/x.plist");
  std::string log = testing::internal::GetCapturedStderr();
  // Neither launchctl run can start. The bootout failure is logged, and the unload's exec error is
  // what StopService returns.
  EXPECT_EQ(err.message(), R"(exec: "launchctl": executable file not found in $PATH)");
  EXPECT_NE(log.find("E! err in bootouting service, so trying unload  exec: \"launchctl\""), std::string::npos) << log;
}

TEST_F(Launchctl, HangingRunIsKilledAndCountsAsSuccess) {
  // The script records its own pid before exec replaces it with sleep, so the recorded pid belongs
  // to the process that gets killed.
  dir.script("hang", "echo $$ > '" + dir.file("pid") + "'\nexec sleep 30");
  dir.script("fails", "exit 6");
  const int fdsBefore = testsupport::openFdCount();

  auto hanging = std::make_shared<utils::Process>(dir.file("hang"), std::vector<std::string>{},
                                                  utils::ChildOutput::Discard);
  // After one second the hanging run is killed, and the call returns no error.
  EXPECT_FALSE(service::ExecuteCommandWithTimeOut(hanging, 1s));

  auto failing = std::make_shared<utils::Process>(dir.file("fails"), std::vector<std::string>{},
                                                  utils::ChildOutput::Discard);
  // A run that finishes in time still reports its exit status.
  EXPECT_EQ(service::ExecuteCommandWithTimeOut(failing, 5s).message(), "exit status 6");

  // The killed child is reaped in the background and nothing stays open.
  pid_t pid = std::stoi(dir.read("pid"));
  bool reaped = false;
  for (auto until = std::chrono::steady_clock::now() + 10s; !reaped && std::chrono::steady_clock::now() < until;) {
    siginfo_t info{};
    // WNOWAIT leaves the child's status unconsumed, so this probe never reaps the child itself.
    // ECHILD means the pid is no longer a child of this process, because it was already reaped.
    reaped = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
    if (!reaped) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(reaped);
  // Open descriptors are polled until they return to the starting count, so pipes left open by
  // either run show up as a mismatch after ten seconds.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       testsupport::openFdCount() != fdsBefore && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(testsupport::openFdCount(), fdsBefore);
}

// Runs for the real 10 seconds of the launchctl limit.
TEST_F(Launchctl, HangingBootoutIsKilledAfterTenSecondsWithoutUnload) {
  // The bootout never ends on its own, so StopService kills it at its 10-second limit. A killed
  // run counts as success, so unload is never tried and nothing is logged.
  standIn("exec sleep 60", "exit 0");
  testing::internal::CaptureStderr();
  auto err = service::StopService("/Library/LaunchDaemons/com.norvanti.UpgradeScheduler.plist");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(runs(), "bootout|system|/Library/LaunchDaemons/com.norvanti.UpgradeScheduler.plist\n");
}

TEST(CreateUpgradeService, PutsTheNewUpdateManagerInPlace) {
  TempDir dir;
  dir.write("Agent/bin/updmgr", "old");
  dir.write("Agent/bin/updmgr_new", "new");
  // The new file replaces the old one, its own name is gone, and no error is returned.
  EXPECT_FALSE(service::CreateUpgradeService(dir.file("Agent")));
  EXPECT_EQ(dir.read("Agent/bin/updmgr"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir.file("Agent/bin/updmgr_new")));

  // Nothing new delivered: nothing changes, no error.
  EXPECT_FALSE(service::CreateUpgradeService(dir.file("Agent")));
  EXPECT_EQ(dir.read("Agent/bin/updmgr"), "new");
  // A missing agent folder is not an error either.
  EXPECT_FALSE(service::CreateUpgradeService(dir.file("NoSuchAgent")));
}

}  // namespace
