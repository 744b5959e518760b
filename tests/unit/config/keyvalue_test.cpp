/*
 * Tests the key-value reader, the domain resolver and template filling. GetConfigMap and
 * ReadFileInfo with false must give the same table from the same content. ReadFileInfo with true
 * reads a real file, and its failures on a missing path and on a folder are checked against the
 * printed complaints. ReadDomainInfo picks a row of a domain table by the selection's server,
 * location and migrate keys, and returns that row's names plus the selection's build version.
 * fillTemplate replaces each name of a table wherever it occurs in a text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "config/keyvalue.hpp"
#include "config/records.hpp"
#include "support/log_capture.hpp"
#include "support/stand_ins.hpp"

namespace {

using config::KeyValue;

// Each case pairs content with the table both readers must return. A line is read only when it
// holds " = ", with a blank on each side.
TEST(KeyValueContent, LineRules) {
  struct Case {
    std::string content;
    KeyValue want;
  } cases[] = {
      {"server = PROD\nlocation = US\nRMM_AGENT_BUILD_VERSION = 11",
       {{"server", "PROD"}, {"location", "US"}, {"RMM_AGENT_BUILD_VERSION", "11"}}},
      {"a = \"x = y\"", {{"a", "x"}}},                     // cut at the second separator before unquoting
      {"a=b\nc =d\ne= f", {}},                             // no blanks around "=": nothing
      {"  \t k = v \r\n", {{"k", "v"}}},                   // the whole line is trimmed
      {"q = \"a\"b\"c\"", {{"q", "abc"}}},                 // every double quote goes
      {"q = \"  spaced  \" ", {{"q", "spaced"}}},          // trimmed after unquoting
      {"k  = v", {{"k ", "v"}}},                           // two blanks: key ends in a blank
      {"[ticket]\n# comment\n\n# old = 1\nurl = \"RMM_URL/x\"", {{"# old", "1"}, {"url", "RMM_URL/x"}}},
      {"k = 1\nk = 2", {{"k", "2"}}},                      // later line wins
      {"K = 1\nk = 2", {{"K", "1"}, {"k", "2"}}},          // keys keep their case
      {"e = ", {}},                                        // trimmed to "e =": no separator
      {"e =  \"\"", {{"e", ""}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // The same content read through GetConfigMap and through ReadFileInfo with false must agree,
    // and the latter reports no error on any of these contents.
    EXPECT_EQ(config::GetConfigMap(c.content), c.want) << c.content;
    auto [table, err] = config::ReadFileInfo(c.content, false);
    EXPECT_FALSE(err);
    EXPECT_EQ(table, c.want) << c.content;
  }
}

// CRLF line ends and the quotes around EU are dropped. Reading a good file with verbose output on
// prints nothing.
TEST(KeyValueFile, ReadsAFile) {
  testsupport::TempDir dir;
  const auto path = dir.write("serverkey.txt", "server = DEV\r\nlocation = \"EU\"\r\n");
  testsupport::Captured cap;
  auto [table, err] = config::ReadFileInfo(path, true);
  EXPECT_FALSE(err);
  EXPECT_EQ(table, (KeyValue{{"server", "DEV"}, {"location", "EU"}}));
  EXPECT_EQ(cap.out(), "");
  EXPECT_TRUE(config::isFileExists(path));
}

// The path lies in a folder that does not exist. Reading it gives an empty table, an error naming
// the path, and exactly one printed line, but nothing in the log.
TEST(KeyValueFile, MissingFileAndFolder) {
  testsupport::TempDir dir;
  const auto missing = dir.file("conf/location.txt");
  {
    testsupport::Captured cap;
    auto [table, err] = config::ReadFileInfo(missing, true);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(err.message(), missing + " - File Not Found");
    EXPECT_EQ(cap.outLines(), std::vector<std::string>{"E! File Not Exists : " + missing});
    EXPECT_TRUE(cap.logLines().empty());
  }
  EXPECT_FALSE(config::isFileExists(missing));
  // A folder exists but cannot be read as a file.
  testsupport::Captured cap;
  // Reading a folder fails with the read error. The printed line repeats that error after the
  // path.
  auto [table, err] = config::ReadFileInfo(dir.path(), true);
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(err.message(), "read " + dir.path() + ": is a directory");
  EXPECT_EQ(cap.outLines(),
            std::vector<std::string>{"E! Reading File: " + dir.path() + ", read " + dir.path() + ": is a directory"});
}

// Three rows, each a name, then "::", then "key = value" parts separated by ";". There is no line
// end after the last row.
const char* kDomains =
    "PROD_US :: RMM_URL = \"https://p.us\" ; RMM_LAMBDA_URL = \"https://api.p.us\" ; RMM_WEBSOCK_URL = \"ws.p.us\"\n"
    "STAGE_US :: RMM_URL = \"https://s.us\" ; RMM_LAMBDA_URL = \"https://api.s.us\" ; RMM_WEBSOCK_URL = \"ws.s.us\"\n"
    "PROD_EU :: RMM_URL = \"https://p.eu\" ; RMM_LAMBDA_URL = \"https://api.p.eu\" ; RMM_WEBSOCK_URL = \"ws.p.eu\"";

// The table expected for a row: the three URLs built from host, plus the selection's build
// version, which is empty when not given.
KeyValue row(const std::string& host, const std::string& build = "") {
  return {{"RMM_AGENT_BUILD_VERSION", build},
          {"RMM_URL", "https://" + host},
          {"RMM_LAMBDA_URL", "https://api." + host},
          {"RMM_WEBSOCK_URL", "ws." + host}};
}

// An empty selection falls back to PROD_US. A non-empty migrate overrides location, while an empty
// one does not. Empty server and location also fall back. Row names are matched with their case,
// so "prod" and "DEV" find no row, and the result holds only the build version.
TEST(DomainTable, SelectionPicksTheRow) {
  struct Case {
    KeyValue selection;
    KeyValue want;
  } cases[] = {
      {{}, row("p.us")},
      {{{"server", "PROD"}, {"location", "US"}, {"RMM_AGENT_BUILD_VERSION", "11"}}, row("p.us", "11")},
      {{{"migrate", "EU"}, {"location", "US"}}, row("p.eu")},
      {{{"migrate", ""}, {"location", "EU"}}, row("p.eu")},
      {{{"server", "STAGE"}}, row("s.us")},
      {{{"server", ""}, {"location", ""}}, row("p.us")},
      {{{"server", "prod"}, {"location", "US"}}, {{"RMM_AGENT_BUILD_VERSION", ""}}},
      {{{"server", "DEV"}, {"location", "US"}, {"RMM_AGENT_BUILD_VERSION", "7"}}, {{"RMM_AGENT_BUILD_VERSION", "7"}}},
  };
  for (const auto& c : cases) {
    auto [result, err] = config::ReadDomainInfo(c.selection, kDomains);
    EXPECT_FALSE(err);
    EXPECT_EQ(result, c.want);
  }
}

// The same row name twice merges: the later row's RMM_URL replaces the first, while RMM_LAMBDA_URL
// from the first row stays. Every double quote is removed from values. Lines without "::" and
// parts without "=" are skipped, and the final line end yields one empty last line.
TEST(DomainTable, LaterRowsOverrideAndMalformedPartsAreSkipped) {
  const std::string text =
      "  PROD_US :: RMM_URL = \"https://a\" ; RMM_LAMBDA_URL = \"https://l\"  \n"
      "garbage line\n"
      "PROD_US :: RMM_URL = \"https://b\" ; broken ; X = \"q\"uoted\" \n";
  KeyValue want{{"RMM_AGENT_BUILD_VERSION", ""},
                {"RMM_URL", "https://b"},
                {"RMM_LAMBDA_URL", "https://l"},
                {"X", "quoted"}};
  {
    testsupport::Captured cap;
    EXPECT_EQ(config::ReadDomainInfo({}, text).first, want);
    EXPECT_EQ(cap.out(), "");  // the complaints are verbose only
  }
  // Debug is process-wide; it is set only around the call and cleared at once, since the other
  // tests expect it off.
  config::Debug = true;
  testsupport::Captured cap;
  auto result = config::ReadDomainInfo({}, text).first;
  config::Debug = false;
  EXPECT_EQ(result, want);
  EXPECT_EQ(cap.outLines(),
            (std::vector<std::string>{
                "E! length of conf is less then one after splitting with :: sign garbage line",
                "E! length of conf is less then one after splitting with equal sign broken",
                "E! length of conf is less then one after splitting with :: sign ",  // the empty last line
            }));
}

// Unlike the previous text, kDomains has no line end after its last row, so verbose reading
// reports nothing at all.
TEST(DomainTable, NoLineEndAtTheEndMeansNoEmptyLine) {
  config::Debug = true;
  testsupport::Captured cap;
  config::ReadDomainInfo({}, kDomains);
  config::Debug = false;
  EXPECT_EQ(cap.out(), "");
}

// Every occurrence is replaced, in comments too and when names stand side by side. The empty name
// is skipped, so "never" appears nowhere.
TEST(Template, EveryOccurrenceReplaced) {
  EXPECT_EQ(config::fillTemplate("url = \"RMM_URL/rmm-web\" # RMM_URL again\nRMM_URLRMM_URL",
                                 {{"RMM_URL", "https://h"}, {"RMM_AGENT_BUILD_VERSION", ""}, {"", "never"}}),
            "url = \"https://h/rmm-web\" # https://h again\nhttps://hhttps://h");
  EXPECT_EQ(config::fillTemplate("aaa", {{"aa", "a"}}), "aa");  // non-overlapping, from the start
  // A name that the table does not hold stays in the text literally.
  EXPECT_EQ(config::fillTemplate("RMM_URL/x", {{"RMM_AGENT_BUILD_VERSION", ""}}), "RMM_URL/x");
}

}  // namespace
