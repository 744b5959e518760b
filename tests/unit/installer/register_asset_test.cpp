/*
 * Tests how the agent's registration argument list is built and how an install folder's agent
 * program is run with it. registerArgs is checked on its own: a twelve-word base, then a probe
 * pair and a policy pair when they apply. RegisterAssetTest writes a small shell script as the
 * agent into a temporary folder and calls RegisterAsset while stderr is captured. It then compares
 * the arguments the script recorded, the returned code and error, and the logged lines.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "installer/register.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// The words every call yields before any optional pair. The table calls registerArgs with an empty
// tray and still expects the agent plist after --macTray, so an empty tray falls back to the
// agent's plist. The last, empty word is the install-args slot at index 11.
const Args kBase = {"--register", "true", "--macAgent", "com.norvanti.rmm.plist", "--macUpdmgr",
                    "com.norvanti.updatemgr.plist", "--macTray", "com.norvanti.rmm.plist", "--fileName",
                    "Agent_1A_2B_mac_x", "--install_args", ""};

// Takes the first list by value, so appending to it never changes kBase.
Args plus(Args a, const Args& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// The lengths are 12, 14 with one pair, or 16 with both, and the probe pair comes before the
// policy pair. Among the probe texts, only yes and true count, after trimming and in any case; y,
// 1 and on do not.
TEST(RegisterArgs, ListOf12_14Or16) {
  struct Case {
    std::string probe, tray, policy, installArgs;
    Args want;
  } cases[] = {
      {"", "", "", "", kBase},
      {" YES ", "", "", "", plus(kBase, {"--probe", "true"})},
      {"True", "", "", "", plus(kBase, {"--probe", "true"})},
      {"y", "", "", "", kBase},
      {"1", "", "", "", kBase},
      {"on", "", "", "", kBase},
      {"", "", "12", "", plus(kBase, {"--policyCategoryId", "12"})},
      {"yes", "", "12", "", plus(kBase, {"--probe", "true", "--policyCategoryId", "12"})},
  };
  // The brackets in the message show the probe's leading and trailing blanks.
  for (const auto& c : cases) {
    EXPECT_EQ(installer::registerArgs("Agent_1A_2B_mac_x", "com.norvanti.rmm.plist", "com.norvanti.updatemgr.plist",
                                      c.probe, c.tray, c.policy, c.installArgs),
              c.want)
        << "[" << c.probe << "] [" << c.policy << "]";
  }
  // The tray given here replaces the fallback at index 7. The install args stay one word, with
  // their quotes kept.
  auto withTray = installer::registerArgs("f", "a.plist", "u.plist", "", "t.plist", "", "x \"y\" 'z'");
  EXPECT_EQ(withTray[7], "t.plist");
  EXPECT_EQ(withTray[11], "x \"y\" 'z'");
}

// An install folder whose bin/norvanti records its arguments (NUL-separated)
// and exits with the status written into it.
class RegisterAssetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "bin");
  }

  // Each argument is written followed by a NUL into args.bin in the install root, one level above
  // bin. The script then echoes the text and exits with the status. The text sits inside single
  // quotes, so it must not hold one.
  void agent(int status, const std::string& says) {
    std::ofstream(root_ / "bin" / "norvanti")
        << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$(dirname \"$0\")/../args.bin\"\necho '" << says << "'\nexit "
        << status << "\n";
    // Without the execute bits the agent could not be started at all.
    fs::permissions(root_ / "bin" / "norvanti", fs::perms(0755));
  }

  // Splits the recorded bytes at each NUL. Every argument ends in one, so an empty argument
  // becomes an empty string and the loop stops exactly at the end. If no file was written, the
  // result is an empty list.
  Args recorded() const {
    std::ifstream in(root_ / "args.bin", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string all = ss.str();
    Args out;
    size_t i = 0;
    while (i < all.size()) {
      size_t j = all.find('\0', i);
      out.push_back(all.substr(i, j - i));
      i = j + 1;
    }
    return out;
  }

  installer::RegisterResult run(const std::string& probe, const std::string& policy, const std::string& installArgs,
                                std::string& log) {
    // RegisterAsset logs to stderr, so the log is captured around the call alone.
    testing::internal::CaptureStderr();
    auto r = installer::RegisterAsset("Agent_1A_2B_mac_x", "com.norvanti.rmm.plist", "com.norvanti.updatemgr.plist",
                                      root_.string(), probe, "true", "", policy, installArgs);
    log = testing::internal::GetCapturedStderr();
    return r;
  }

  testsupport::TempDir tmp_;
  const fs::path root_{tmp_.path()};
};

TEST_F(RegisterAssetTest, AgentReceivesTheArgumentsUnchanged) {
  agent(0, "registered");
  std::string log;
  // The probe " yes" counts despite its leading blank. The quoted install args must reach the
  // agent as one word.
  auto r = run(" yes", "7", "--a 'b c' \"d\"", log);
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.code, 0);
  Args want = kBase;
  want[11] = "--a 'b c' \"d\"";
  EXPECT_EQ(recorded(), plus(want, {"--probe", "true", "--policyCategoryId", "7"}));
  // A successful run logs no error line and passes on the agent's echoed output.
  EXPECT_EQ(log.find("E! [installer] RegisterAsset:"), std::string::npos) << log;
  EXPECT_NE(log.find("I! [installer] CommandExecution Output: registered"), std::string::npos) << log;
}

TEST_F(RegisterAssetTest, FailingAgentGivesErrorAndItsCode) {
  agent(3, "no licence");
  std::string log;
  auto r = run("", "", "", log);
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.code, 3);
  // The arguments were still recorded, so the failure comes from the agent's exit status. It is
  // not a refusal before the run.
  EXPECT_EQ(recorded(), kBase);
  EXPECT_NE(log.find("E! [installer] RegisterAsset:  " + r.err.message()), std::string::npos) << log;
  // The runner drops the output of a failed run.
  EXPECT_NE(log.find("I! [installer] CommandExecution Output: \n"), std::string::npos) << log;
}

// No agent script is written here, so starting it fails. Only a non-zero code is required, not a
// particular value.
TEST_F(RegisterAssetTest, MissingAgentIsAFailure) {
  std::string log;
  auto r = run("", "", "", log);
  EXPECT_TRUE(r.err);
  EXPECT_NE(r.code, 0);
  EXPECT_NE(log.find("E! [installer] RegisterAsset: "), std::string::npos) << log;
}

}  // namespace
