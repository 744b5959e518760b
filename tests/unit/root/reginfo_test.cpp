/*
 * Checks how registration details are read. parseCustomerDetails takes the customer and site
 * numbers from the installer's file name, and checkCustomerDetails and GetRegInfo end the process
 * when that parse fails. GetRegInfo prefers the fileName option and otherwise parses the last
 * component of the program path. readMacPropertyFrom lets a properties file replace four options.
 * Its tests share a fixture that seeds those options with command-line values and clears them
 * afterwards, so each test can tell which values the file overwrote.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "config/records.hpp"
#include "drivers.hpp"
#include "options.hpp"
#include "reginfo.hpp"
#include "support/log_capture.hpp"
#include "support/stand_ins.hpp"

namespace {

// stat succeeds for any existing entry, so this reports whether the properties file has been
// removed.
bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

TEST(CustomerDetails, ParsedFromTheFourthAndThirdLastPieces) {
  struct Case {
    const char* name;
    int64_t customer, site;
  } cases[] = {
      {"Agent_1A_2B_mac_x", 46, 83},
      {"Installer_Agent_zz_5_a_b", 1295, 5},
      {"X_-1_2_a_b", -1, 2},
      {"X_+Z_-z_a_b", 35, -35},
      {"Org_Team_Installer_3_4_a_b", 3, 4},
      {"1_2__", 1, 2},  // the last two pieces are not read, empty ones included
      {"x_1y2z3_0_a_b", 3269775, 0},
      {"x_1Y2Z3_0_a_b", 3269775, 0},
      {"p_1y2p0ij32e8e7_-1y2p0ij32e8e8_a_b", INT64_MAX, INT64_MIN},
  };
  // Pieces are split at underscores and counted from the end, so extra leading pieces are ignored:
  // in "Installer_Agent_zz_5_a_b" the fourth-last piece is zz and the third-last is 5. As the
  // expected values show, numbers are base 36 with either letter case and an optional sign. So 1A
  // is 1*36+10 = 46, 2B is 2*36+11 = 83, and zz is 35*36+35 = 1295.
  for (const auto& c : cases) {
    auto parsed = norvanti::parseCustomerDetails(c.name);
    ASSERT_TRUE(parsed.ok) << c.name;
    EXPECT_EQ(parsed.details.TenentId, c.customer) << c.name;
    EXPECT_EQ(parsed.details.SiteId, c.site) << c.name;
    // Only the two parsed fields are set; the other fields of the record keep their zero values.
    EXPECT_EQ(parsed.details.ClientId, 0);
    EXPECT_EQ(parsed.details.AssetId, 0);
    EXPECT_EQ(parsed.details.EncTenentId, "");
  }
}

TEST(CustomerDetails, RefusedNames) {
  for (const char* name : {"Agent_1A_2B", "", "Agent", "X__2_a_b", "X_1__a_b", "X_+_2_a_b", "X_1-_2_a_b",
                           "X_1.5_2_a_b", "X_zzzzzzzzzzzzzz_2_a_b", "X_1_1y2p0ij32e8e8_a_b",
                           "X_-1y2p0ij32e8e9_1_a_b", "X_ 1_2_a_b"}) {
    // Names are refused when they have fewer than four pieces, an empty or sign-only number, a
    // stray dot, dash or blank, or a value beyond int64 in either direction.
    EXPECT_FALSE(norvanti::parseCustomerDetails(name).ok) << "'" << name << "'";
  }
}

TEST(CustomerDetails, VerboseLines) {
  // Each verbose line repeats the file name with underscores turned into blanks. A successful
  // parse gives one line per number, while a name with too few pieces gives a single error line.
  EXPECT_EQ(norvanti::parseCustomerDetails("Agent_1A_2B_mac_x").verboseLines,
            (std::vector<std::string>{"I! Customer details is  int64, 46 [FILENAME: [Agent 1A 2B mac x]] ",
                                      "I! Site detail is int64, 83 [FILENAME: [Agent 1A 2B mac x]] "}));
  EXPECT_EQ(norvanti::parseCustomerDetails("a_b").verboseLines,
            (std::vector<std::string>{"E! error while parsing fileName[FILENAME:  [a b] ]"}));
  EXPECT_EQ(norvanti::parseCustomerDetails("X__2_a_b").verboseLines,
            (std::vector<std::string>{
                "E! error while parsing customerId     parsing \"\": invalid syntax [FILENAME:  [X  2 a b] ]"}));
  // For a bad site the customer line is still written first, so the error is the second line.
  auto site = norvanti::parseCustomerDetails("X_1_zzzzzzzzzzzzzz_a_b").verboseLines;
  ASSERT_EQ(site.size(), 2u);
  EXPECT_EQ(site[1],
            "E! error while parsing siteId  zzzzzzzzzzzzzz   parsing \"zzzzzzzzzzzzzz\": value out of range "
            "[FILENAME:  [X 1 zzzzzzzzzzzzzz a b] ]");
}

TEST(CustomerDetails, RefusalEndsTheProcessWith133) {
  // EXPECT_EXIT runs each call in a child process. The threadsafe style starts that child by
  // re-running the test binary instead of forking the current one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(norvanti::checkCustomerDetails("Agent_1A_2B"), testing::ExitedWithCode(133), "");
  // With no fileName option, the last part of the path, "setup", is parsed, and it has too few
  // pieces.
  EXPECT_EXIT(norvanti::GetRegInfo("", "/Users/admin/Downloads/setup"), testing::ExitedWithCode(133), "");
}

TEST(CustomerDetails, FileNameOptionBeforeTheProgramName) {
  // A non-empty fileName is used even though the program path holds no usable name.
  auto details = norvanti::GetRegInfo("Agent_1A_2B_mac_x", "/Users/admin/setup");
  EXPECT_EQ(details.TenentId, 46);
  EXPECT_EQ(details.SiteId, 83);
  details = norvanti::GetRegInfo("", "/Users/admin/Downloads/Agent_1A_2B_mac_x");
  EXPECT_EQ(details.TenentId, 46);
  EXPECT_EQ(details.SiteId, 83);
}

TEST(CustomerDetails, VerboseModeWritesTheInputsAndTheParse) {
  config::Debug = true;
  testsupport::Captured cap;
  norvanti::GetRegInfo("", "./Agent_1A_2B_mac_x");
  // Debug is switched off right after the call, before any check, so later tests run quietly.
  config::Debug = false;
  // In verbose mode the inputs go to standard output, while the parse lines go to the log.
  EXPECT_EQ(cap.outLines(), (std::vector<std::string>{"I! customerDetails   exeNamePath  ./Agent_1A_2B_mac_x"}));
  EXPECT_EQ(cap.logLines(),
            (std::vector<std::string>{"I! Customer details is  int64, 46 [FILENAME: [Agent 1A 2B mac x]] ",
                                      "I! Site detail is int64, 83 [FILENAME: [Agent 1A 2B mac x]] "}));
}

TEST(CustomerDetails, QuietOutsideVerboseMode) {
  testsupport::Captured cap;
  norvanti::GetRegInfo("", "Agent_1A_2B_mac_x");
  EXPECT_EQ(cap.out(), "");
  EXPECT_TRUE(cap.logLines().empty());
}

class MacProperty : public testing::Test {
 protected:
  void SetUp() override {
    norvanti::resetOptions();
    norvanti::policyCategoryId = "cli-policy";
    norvanti::installASProbe = "yes";
    norvanti::installArgs = "--cli";
    // Seeds the four options a properties file can replace, so each test can tell which ones were
    // overwritten.
    norvanti::customerDetails = "Cli_1_2_a_b";
  }
  void TearDown() override { norvanti::resetOptions(); }
  testsupport::TempDir dir;
};

TEST_F(MacProperty, OnlyFileNameEmptiesTheOtherThreeAndTheFileIsGone) {
  const auto path = dir.write("p.properties", "fileName = Agent_5_6_a_b\n");
  testsupport::Captured cap;
  // The fileName from the file is returned instead of the fallback and is also stored as
  // customerDetails. The three keys the file lacks are emptied, not kept.
  EXPECT_EQ(norvanti::readMacPropertyFrom(path, "Installer_1_2_a_b"), "Agent_5_6_a_b");
  EXPECT_EQ(norvanti::policyCategoryId, "");
  EXPECT_EQ(norvanti::installASProbe, "");
  EXPECT_EQ(norvanti::installArgs, "");
  EXPECT_EQ(norvanti::customerDetails, "Agent_5_6_a_b");
  EXPECT_FALSE(pathExists(path));
  // One log line per option is written, in this fixed order, showing the values after they were
  // applied.
  EXPECT_EQ(cap.logLines(), (std::vector<std::string>{"policyCategoryId:  ", "installASProbe:  ",
                                                      "customerDetails:  Agent_5_6_a_b", "arguments:  "}));
  EXPECT_EQ(cap.out(), "");
}

TEST_F(MacProperty, UnnamedSectionOnlyExactNamesAndInlineComments) {
  const auto path = dir.write("p.properties",
                              "; leading comment\n"
                              "policyCategoryId = 77\n"
                              "RUN_AS_PROBE=true\n"
                              "install_args = -x y ; comment\n"
                              "filename = ignored_1_2_a_b\n"
                              "[other]\n"
                              "fileName = Sectioned_1_2_a_b\n");
  testsupport::Captured cap;
  // Keys must match exactly, so "filename" is skipped, and the fileName under [other] lies outside
  // the unnamed section. With no usable fileName the fallback is returned, yet customerDetails is
  // still emptied. Text after a semicolon is dropped and values are trimmed.
  EXPECT_EQ(norvanti::readMacPropertyFrom(path, "Installer_1_2_a_b"), "Installer_1_2_a_b");
  EXPECT_EQ(norvanti::policyCategoryId, "77");
  EXPECT_EQ(norvanti::installASProbe, "true");
  EXPECT_EQ(norvanti::installArgs, "-x y");
  EXPECT_EQ(norvanti::customerDetails, "");
  EXPECT_FALSE(pathExists(path));
  EXPECT_EQ(cap.logLines(), (std::vector<std::string>{"policyCategoryId:  77", "installASProbe:  true",
                                                      "customerDetails:  ", "arguments:  -x y"}));
}

TEST_F(MacProperty, MissingFileLeavesTheOptions) {
  const auto path = dir.file("absent.properties");
  testsupport::Captured cap;
  // A missing file changes no option and leaves a single log line carrying the open error.
  EXPECT_EQ(norvanti::readMacPropertyFrom(path, "Installer_1_2_a_b"), "Installer_1_2_a_b");
  EXPECT_EQ(norvanti::policyCategoryId, "cli-policy");
  EXPECT_EQ(norvanti::installASProbe, "yes");
  EXPECT_EQ(norvanti::installArgs, "--cli");
  EXPECT_EQ(norvanti::customerDetails, "Cli_1_2_a_b");
  EXPECT_EQ(cap.logLines(), (std::vector<std::string>{"File Not exist " + path + "  err  open " + path +
                                                      ": no such file or directory"}));
}

TEST_F(MacProperty, InvalidIniIsRefusedAndStillRemoved) {
  const auto path = dir.write("p.properties", "fileName = Agent_5_6_a_b\nthis line has no separator\n");
  testsupport::Captured cap;
  // One line without a separator makes the whole file invalid, so no option changes. The file is
  // deleted all the same, and the single log line uses the not-found wording.
  EXPECT_EQ(norvanti::readMacPropertyFrom(path, "Installer_1_2_a_b"), "Installer_1_2_a_b");
  EXPECT_EQ(norvanti::customerDetails, "Cli_1_2_a_b");
  EXPECT_EQ(norvanti::policyCategoryId, "cli-policy");
  EXPECT_FALSE(pathExists(path));
  auto lines = cap.logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("File Not exist " + path + "  err  ", 0), 0u) << lines[0];
}

TEST(MacPropertyPath, SharedInstallerFolder) {
  // The properties path is fixed and does not depend on any option.
  EXPECT_EQ(norvanti::installPropertyFilePath(), "/Users/Shared/NorvantiInstaller/nrvpinstallconfig.properties");
}

}  // namespace
