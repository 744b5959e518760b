/*
 * Tests the uninstall script path: shell quoting, placeholder substitution among the four values,
 * and the checks on them. It also tests filling a template and running UninstallUsingScript. In
 * these tests, empty values and values that are not one path element are refused before anything
 * runs. When agent/cleanapp.back exists, its text runs as it is in place of the filled template;
 * otherwise the template is filled with quoted values and run. ScriptFixture moves the process
 * into a temporary root, so a value that escaped its quoting would leave a marker file there.
 * removeFile is checked for a missing path, a removed file and a refused folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "installer/uninstall_script.hpp"
#include "support/temp_dir.hpp"
#include "utils/path.hpp"
#include "utils/command.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::slurp;
using testsupport::spit;

// A temporary agent layout: <root>/agent/conf, with cleanapp.back going to
// <root>/agent.
class ScriptFixture : public ::testing::Test {
 protected:
  // conf() must exist because UninstallUsingScript takes the conf folder and finds cleanapp.back
  // and the agent folder from it.
  void SetUp() override {
    fs::create_directories(conf());
    // The scripts run in the current folder; hostile values below touch
    // "marker" there (a path element may not hold a slash).
    cwd_ = fs::current_path();
    fs::current_path(root_);
  }
  // Restores the folder before TempDir deletes the root. Otherwise later tests would run in a
  // removed folder.
  void TearDown() override { fs::current_path(cwd_); }

  fs::path conf() const { return root_ / "agent" / "conf"; }
  fs::path agent() const { return root_ / "agent"; }
  fs::path marker() const { return root_ / "marker"; }
  fs::path out() const { return root_ / "out.txt"; }

  // A template that assigns the four values the way the built-in one does
  // and then writes the variables, one per line, to out().
  std::string echoTemplate() const {
    // The output path is single-quoted so that blanks in the temporary path do no harm. The
    // variables are double-quoted, so printf writes each value exactly, one per line.
    return "PRODUCT=__PRODUCT__\nPRODUCTNAME=__PRODUCTNAME__\nFOLDER=__FOLDER__\nRMM=__rmm__\n"
           "printf '%s\\n' \"$PRODUCT\" \"$PRODUCTNAME\" \"$FOLDER\" \"$RMM\" > '" +
           out().string() + "'\n";
  }

  testsupport::TempDir tmp_;
  const fs::path root_{tmp_.path()};
  fs::path cwd_;
};

TEST(ShellQuote, BashReadsTheQuotedWordBackUnchanged) {
  const std::vector<std::string> texts = {
      "plain", "", "My Agent", "it's", "'", "''\\'", "a\"b", "$(id)", "`id`", "${HOME}", "a;b|c&d", "x\ny",
      "*", "~root", "\\", "-n", "!!"};
  // Each word is handed to bash as printf's argument. Identical output means bash read it back as
  // one word, with no expansion, globbing, history or option parsing.
  for (const auto& text : texts) {
    auto run = utils::runToEnd("bash", {"-c", "printf '%s' " + installer::shellQuote(text)});
    ASSERT_FALSE(run.err) << text << ": " << run.err.message();
    EXPECT_EQ(run.output, text) << installer::shellQuote(text);
  }
}

// Values are settled from the last to the first: rmm stays as given, each earlier value has its
// later placeholders replaced by the settled values, and the result is not searched again.
TEST(ScriptValues, LaterPlaceholdersInAValueAreReplacedInOrder) {
  struct Case {
    installer::ScriptValues raw, want;
  };
  // In the third case, folder f__rmm__ becomes fr, productName "N __FOLDER__" becomes "N fr", and
  // product __PRODUCTNAME__ takes that "N fr".
  const std::vector<Case> cases = {
      {{"p", "n", "f", "r"}, {"p", "n", "f", "r"}},
      {{"x-__rmm__", "n", "f", "r"}, {"x-r", "n", "f", "r"}},
      {{"__PRODUCTNAME__", "N __FOLDER__", "f__rmm__", "r"}, {"N fr", "N fr", "fr", "r"}},
      // An earlier placeholder in a later value stays as it is.
      {{"p", "__PRODUCT__", "__PRODUCTNAME__", "__FOLDER__"}, {"p", "__PRODUCT__", "__PRODUCTNAME__", "__FOLDER__"}},
      // A value that brings a placeholder of its own is not searched again.
      {{"__rmm__", "n", "f", "__rmm__"}, {"__rmm__", "n", "f", "__rmm__"}},
  };
  for (const auto& c : cases) {
    auto got = installer::substitutedValues(c.raw);
    EXPECT_EQ(got.product, c.want.product);
    EXPECT_EQ(got.productName, c.want.productName);
    EXPECT_EQ(got.folder, c.want.folder);
    EXPECT_EQ(got.rmm, c.want.rmm);
  }
}

// product, folder and rmm must each be one path element, so no slash, ".", or "..". productName is
// free text and is not checked.
TEST(ScriptValues, RefusesValuesThatAreNotOnePathElement) {
  struct Case {
    installer::ScriptValues values;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {{"norvanti", "My Agent", "norvanti", "rmm"}, ""},
      {{"a\"b;c", "x/y/..", "f$(id)", "`r`"}, ""},  // odd but one element each; the name is free text
      {{"..", "n", "f", "r"}, "E! [uninstall] invalid product value \"..\""},
      {{"p", "n", "/", "r"}, "E! [uninstall] invalid folder value \"/\""},
      {{"p", "n", ".", "r"}, "E! [uninstall] invalid folder value \".\""},
      {{"p", "n", "a/../..", "r"}, "E! [uninstall] invalid folder value \"a/../..\""},
      {{"p", "n", "f", "x/y"}, "E! [uninstall] invalid rmm value \"x/y\""},
  };
  for (const auto& c : cases) {
    auto err = installer::checkScriptValues(c.values);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_EQ(err.message(), c.error);
    }
  }
  // A product that takes in the product name through its placeholder is
  // checked as it will be used.
  auto err = installer::checkScriptValues(installer::substitutedValues({"__PRODUCTNAME__", "../..", "f", "r"}));
  EXPECT_EQ(err.message(), "E! [uninstall] invalid product value \"../..\"");
}

TEST(ScriptValues, FolderToDeleteMustBeTheAgentsOwn) {
  // Leftovers from an earlier run are removed first, since create_directory_symlink fails if the
  // link already exists.
  const std::string root = utils::path::join({::testing::TempDir(), "agent-folder-check"});
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/norvanti/conf");
  std::filesystem::create_directories(root + "/Other");
  std::filesystem::create_directory_symlink(root + "/norvanti", root + "/alias");
  const std::string conf = root + "/norvanti/conf";
  // The folder passes if it resolves to the parent of conf, through a symlink too, or if it does
  // not exist. Any other existing folder is refused, with both resolved paths in the message.
  EXPECT_FALSE(installer::checkAgentFolder(root, conf, "norvanti"));  // the agent's own folder
  EXPECT_FALSE(installer::checkAgentFolder(root, conf, "alias"));     // the same folder by a link
  EXPECT_FALSE(installer::checkAgentFolder(root, conf, "missing"));   // nothing to delete
  auto err = installer::checkAgentFolder(root, conf, "Other");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "E! [uninstall] invalid folder value \"Other\": " + root + "/Other is not the agent's folder " +
                               root + "/norvanti");
  std::filesystem::remove_all(root);
}

// The values go in as given, with no substitution among them. Each placeholder occurrence,
// including the repeated __PRODUCT__, is replaced in one pass by the quoted value. So placeholders
// inside inserted values stay literal, and it's becomes 'it'\''s'.
TEST(FillScript, ReplacesEachPlaceholderOnceWithAQuotedWord) {
  auto text = installer::fillUninstallScript("A=__PRODUCT__ B=__PRODUCTNAME__ C=__FOLDER__ D=__rmm__ E=__PRODUCT__",
                                             {"__rmm__", "it's", "__FOLDER__", "r"});
  EXPECT_EQ(text, "A='__rmm__' B='it'\\''s' C='__FOLDER__' D='r' E='__rmm__'");
}

TEST(BuiltInScript, PlaceholdersStandOnlyAsWholeValuesOfTheFourAssignments) {
  // The macro gives the source tree's path, so the shipped script is read as it is.
  std::string script = slurp(fs::path(NORVANTI_SOURCE_DIR) / "data" / "macUninstallScript.sh");
  const std::regex placeholder("__PRODUCT__|__PRODUCTNAME__|__FOLDER__|__rmm__");
  std::vector<std::string> lines;
  std::istringstream in(script);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, placeholder)) lines.push_back(line);
  }
  // Placeholders stand only as whole right-hand sides, so a single quoted word is always a valid
  // value there.
  EXPECT_EQ(lines, (std::vector<std::string>{"PRODUCT=__PRODUCT__", "PRODUCTNAME=__PRODUCTNAME__",
                                             "FOLDER=__FOLDER__", "RMM=__rmm__"}));
  // -n only parses the script; nothing in it runs.
  auto run = utils::runToEnd("bash", {"-n", "-c", script});
  EXPECT_FALSE(run.err) << run.output;
}

TEST_F(ScriptFixture, HostileValuesReachTheScriptAsPlainData) {
  const std::string touch = "touch marker";
  // Each value would touch marker if the shell evaluated it. None contains a slash, and the folder
  // names no existing folder, so all four checks pass and the template does run.
  const installer::ScriptValues values = {
      "a\";" + touch + ";\"",
      "My Agent $(" + touch + ") `" + touch + "` '; " + touch + "; '\n" + touch,
      "f'$(" + touch + ")'",
      "r;" + touch,
  };
  auto err = installer::UninstallUsingScript(conf().string(), echoTemplate(), values.product, values.productName,
                                             values.folder, values.rmm);
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(slurp(out()),
            values.product + "\n" + values.productName + "\n" + values.folder + "\n" + values.rmm + "\n");
}

TEST_F(ScriptFixture, ValueCarryingALaterPlaceholderCannotBreakTheQuoting) {
  // Plain text substitution would put the rmm value inside the product's
  // quotes here; the quoted words must still hold together.
  const std::string rmm = "__rmm__';touch marker;'";
  // After substitution, product and folder both equal the rmm text. The output shows each of them
  // as that text, unchanged.
  auto err = installer::UninstallUsingScript(conf().string(), echoTemplate(), "__rmm__", "n", "__rmm__", rmm);
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(slurp(out()), rmm + "\nn\n" + rmm + "\n" + rmm + "\n");
}

TEST_F(ScriptFixture, RefusedAndEmptyValuesRunNothing) {
  // Both cleanapp.back and the template would touch marker, so its absence shows that neither
  // script ran.
  spit(agent() / "cleanapp.back", "touch '" + marker().string() + "'\n");
  const std::string tmpl = "touch '" + marker().string() + "'\n";
  struct Case {
    installer::ScriptValues values;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"p", "n", "", "r"}, "E! [uninstall] values are empty!!"},
      {{"", "n", "f", "r"}, "E! [uninstall] values are empty!!"},
      {{"p", "", "f", "r"}, "E! [uninstall] values are empty!!"},
      {{"p", "n", "f", ""}, "E! [uninstall] values are empty!!"},
      {{"p", "n", "..", "r"}, "E! [uninstall] invalid folder value \"..\""},
      {{"p", "n", "../../etc", "r"}, "E! [uninstall] invalid folder value \"../../etc\""},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    auto err = installer::UninstallUsingScript(conf().string(), tmpl, c.values.product, c.values.productName,
                                               c.values.folder, c.values.rmm);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(err.message(), c.error);
    // A refused value is shown; empty values are only returned.
    EXPECT_EQ(out, c.error.find("invalid") != std::string::npos ? c.error + "\n" : "");
    EXPECT_FALSE(fs::exists(marker()));
  }
}

TEST_F(ScriptFixture, PreparedScriptRunsVerbatim) {
  spit(agent() / "cleanapp.back", "printf '%s' \"__PRODUCT__ __rmm__\" > '" + out().string() + "'\n");
  ::testing::internal::CaptureStderr();
  // The template would exit 7, yet no error comes back. Only cleanapp.back ran, and its
  // placeholders were left unreplaced.
  auto err = installer::UninstallUsingScript(conf().string(), "exit 7\n", "p", "n", "f", "r");
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(slurp(out()), "__PRODUCT__ __rmm__");
  EXPECT_NE(log.find("I! [uninstall] : Successfully uninstalled the service"), std::string::npos) << log;
}

TEST_F(ScriptFixture, FailuresOfTheScriptStep) {
  // Non-zero exit status of the template.
  ::testing::internal::CaptureStderr();
  // No cleanapp.back exists yet, so the template runs and its status becomes the error.
  auto err = installer::UninstallUsingScript(conf().string(), "exit 3\n", "p", "n", "f", "r");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.message(), "exit status 3");
  EXPECT_NE(log.find("E! [uninstall] : Can't uninstall the service"), std::string::npos) << log;

  // Empty template, then an empty prepared script.
  EXPECT_EQ(installer::UninstallUsingScript(conf().string(), "", "p", "n", "f", "r").message(),
            "E! [uninstall] Modified script is empty");
  spit(agent() / "cleanapp.back", "");
  EXPECT_EQ(installer::UninstallUsingScript(conf().string(), "exit 0\n", "p", "n", "f", "r").message(),
            "E! [uninstall] Modified script is empty");

  // A prepared script that exists but cannot be read.
  fs::remove(agent() / "cleanapp.back");
  fs::create_directory(agent() / "cleanapp.back");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The read failure is printed on stdout with the uninstall prefix, logged on stderr with the
  // installer prefix, and returned bare.
  err = installer::UninstallUsingScript(conf().string(), "exit 0\n", "p", "n", "f", "r");
  std::string out = ::testing::internal::GetCapturedStdout();
  log = ::testing::internal::GetCapturedStderr();
  const std::string path = (agent() / "cleanapp.back").string();
  EXPECT_EQ(err.message(), "read " + path + ": is a directory");
  EXPECT_EQ(out, "E! [uninstall] readFile:  read " + path + ": is a directory\n");
  EXPECT_NE(log.find(" E! [installer] ReadFile: read " + path + ": is a directory\n"), std::string::npos) << log;
}

TEST_F(ScriptFixture, RemoveFileReportsWhatItDid) {
  // Missing: nothing happens, nothing is logged.
  ::testing::internal::CaptureStderr();
  // A missing path gives no error and no log line.
  EXPECT_FALSE(installer::removeFile((root_ / "missing.plist").string()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  const fs::path plist = root_ / "com.x.UpgradeScheduler.plist";
  spit(plist, "<plist/>");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(installer::removeFile(plist.string()));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(plist));
  EXPECT_NE(log.find(" I! Removed file: " + plist.string() + "\n"), std::string::npos) << log;

  // A folder that is not empty cannot be removed.
  fs::create_directories(root_ / "busy" / "inner");
  const std::string busy = (root_ / "busy").string();
  ::testing::internal::CaptureStderr();
  // Removal does not recurse. The error wraps the system message, and the contents are kept.
  auto err = installer::removeFile(busy);
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.message(), "failed to remove existing script file: remove " + busy + ": directory not empty");
  EXPECT_NE(log.find(" E! Failed to remove file: " + busy + " remove " + busy + ": directory not empty\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(fs::exists(root_ / "busy" / "inner"));
}

}  // namespace
