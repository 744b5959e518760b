/*
 * Checks the command-line option parser and its helpers. Options live in shared namespace-level
 * variables, so the fixture resets them before and after each test. parseOptions fills those
 * variables and returns an outcome that is Parsed, Help or Failed, with an error text naming the
 * offending option. Separate tests pin down the integer reader behind service_timeout, the yes
 * test, and the exact usage listing, which is built from the registered defaults rather than the
 * parsed values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.hpp"

namespace {

using norvanti::ParseOutcome;

class Options : public testing::Test {
 protected:
  // Resetting on both sides keeps values set by one test, including ones left after a failed
  // assertion, from leaking into the next.
  void SetUp() override { norvanti::resetOptions(); }
  void TearDown() override { norvanti::resetOptions(); }
};

TEST_F(Options, DefaultsBeforeParsing) {
  EXPECT_EQ(norvanti::silent, "false");
  EXPECT_EQ(norvanti::skipRegister, "false");
  EXPECT_EQ(norvanti::check, "no");
  EXPECT_EQ(norvanti::serviceTimeout, 15);
  EXPECT_EQ(norvanti::customerDetails, "");
  EXPECT_EQ(norvanti::installArgs, "");
}

TEST_F(Options, AllFourFormsLastValueWinsAndDashValues) {
  // All four spellings are accepted here: one or two dashes, with the value given either as the
  // next argument or after an equals sign.
  auto outcome = norvanti::parseOptions({"-fileName", "A_1_2_a_b", "--tmp", "/t", "-installDir=/opt/x",
                                         "--version=1.2", "-password", "-secret", "-install_args", "--",
                                         "-quiet", "yes", "--quiet=no", "-service_timeout=-0x10", "-rmm="});
  ASSERT_EQ(outcome.kind, ParseOutcome::Parsed) << outcome.error;
  EXPECT_EQ(norvanti::customerDetails, "A_1_2_a_b");
  EXPECT_EQ(norvanti::tmpFolder, "/t");
  EXPECT_EQ(norvanti::installLocation, "/opt/x");
  EXPECT_EQ(norvanti::agentVersion, "1.2");
  EXPECT_EQ(norvanti::pswd, "-secret");      // the next argument is the value, even with a dash
  EXPECT_EQ(norvanti::installArgs, "--");    // likewise "--" after a bare option
  EXPECT_EQ(norvanti::installSilent, "no");  // last one wins
  // The timeout value is read with the same sign and base rules that parseInt64 accepts, so a
  // signed hex value works: -0x10 gives -16.
  EXPECT_EQ(norvanti::serviceTimeout, -16);
  // "-rmm=" sets an empty value, which string options allow; for the integer timeout an empty
  // value is a parse error instead.
  EXPECT_EQ(norvanti::rmm, "");
}

TEST_F(Options, ValueMayHoldEqualsSigns) {
  // Only the first equals sign splits name from value, and a bare option takes the whole next
  // argument even when it holds an equals sign.
  ASSERT_EQ(norvanti::parseOptions({"-install_args=a=b", "-RUN_AS_PROBE", "x=y"}).kind, ParseOutcome::Parsed);
  EXPECT_EQ(norvanti::installArgs, "a=b");
  EXPECT_EQ(norvanti::installASProbe, "x=y");
}

TEST_F(Options, ParsingStopsAtFirstNonOption) {
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"x", "-uninstall", "yes"}},
      {{"-", "-uninstall", "yes"}},
      {{"--", "-uninstall", "yes"}},
      {{"-verbose", "yes", "stop", "-uninstall", "yes"}},
      {{"-verbose", "yes", "--", "-undefined-option"}},
  };
  // Each row ends option parsing before "-uninstall" is reached. The end comes from a plain word,
  // a lone dash, a "--" consumed as the terminator, or a word following a complete option and
  // value. The last row shows that an unknown option after "--" is not even checked.
  for (const auto& c : cases) {
    // The fixture resets only once per test, so each row resets here to avoid seeing values parsed
    // by an earlier row.
    norvanti::resetOptions();
    auto outcome = norvanti::parseOptions(c.args);
    EXPECT_EQ(outcome.kind, ParseOutcome::Parsed) << c.args[0] << " " << outcome.error;
    // uninstall stays empty, proving that the later "-uninstall yes" was never read.
    EXPECT_EQ(norvanti::uninstall, "") << c.args[0];
  }
}

TEST_F(Options, HelpInEveryForm) {
  // Help wins in every dash form, even with a value attached. It is returned before the later
  // unknown "-nonsense" can cause a failure.
  for (const char* h : {"-h", "-help", "--h", "--help", "-help=no", "-h=1"}) {
    EXPECT_EQ(norvanti::parseOptions({"-quiet", "yes", h, "-nonsense"}).kind, ParseOutcome::Help) << h;
  }
  // A help option after the end of the options is not seen.
  EXPECT_EQ(norvanti::parseOptions({"x", "-h"}).kind, ParseOutcome::Parsed);
}

TEST_F(Options, ErrorsNameTheOption) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--FileName", "a"}, "flag provided but not defined: -FileName"},
      {{"-uninstall=yes", "-Quiet=yes"}, "flag provided but not defined: -Quiet"},
      {{"-quiet"}, "flag needs an argument: -quiet"},
      {{"-verbose", "yes", "--service_timeout"}, "flag needs an argument: -service_timeout"},
      {{"-service_timeout", "abc"}, "invalid value \"abc\" for flag -service_timeout: parse error"},
      {{"-service_timeout="}, "invalid value \"\" for flag -service_timeout: parse error"},
      {{"-service_timeout", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -service_timeout: value out of range"},
      {{"---quiet", "yes"}, "bad flag syntax: ---quiet"},
      {{"-=yes"}, "bad flag syntax: -=yes"},
  };
  // Option names are case-sensitive. The error names the option with a single dash even when it
  // was typed with two, as "--FileName" shows. A missing value, a value the integer reader
  // refuses, three leading dashes and an empty name each get their own message.
  for (const auto& c : cases) {
    auto outcome = norvanti::parseOptions(c.args);
    EXPECT_EQ(outcome.kind, ParseOutcome::Failed) << c.error;
    EXPECT_EQ(outcome.error, c.error);
  }
}

// parseInt64 accepts an optional sign followed by decimal digits, or by hex (0x), octal (0o or a
// plain leading 0) or binary (0b) digits, with prefix and hex letters in either case. Both int64
// limits are reachable in decimal and in hex, so -0x8000000000000000 gives INT64_MIN.
TEST(Int64Option, AcceptedForms) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"0", 0},
      {"15", 15},
      {"+7", 7},
      {"-42", -42},
      {"0x10", 16},
      {"0XfF", 255},
      {"-0x10", -16},
      {"0o17", 15},
      {"017", 15},
      {"-010", -8},
      {"0b101", 5},
      {"0B11", 3},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},
      {"-0x8000000000000000", INT64_MIN},
  };
  for (const auto& c : cases) {
    // Seeding with 1234 makes the test fail if parseInt64 reports success without storing the
    // value.
    int64_t got = 1234;
    auto err = norvanti::parseInt64(c.text, got);
    EXPECT_FALSE(err) << c.text << ": " << err.message();
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(Int64Option, RefusedForms) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "parse error"},        {"-", "parse error"},      {"+", "parse error"},
      {"0x", "parse error"},      {"0b", "parse error"},     {"08", "parse error"},
      {"0b102", "parse error"},   {"0o8", "parse error"},    {"1.5", "parse error"},
      {" 15", "parse error"},     {"15 ", "parse error"},    {"1_000", "parse error"},
      {"--1", "parse error"},     {"abc", "parse error"},
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"0x8000000000000000", "value out of range"},
      {"99999999999999999999", "value out of range"},
  };
  // Syntax problems give "parse error": empty text, a sign or prefix with no digits, a digit
  // outside the base such as 8 in octal, blanks, underscores, or a double sign. Well-formed
  // numbers beyond int64 give "value out of range".
  for (const auto& c : cases) {
    int64_t got = 1234;
    auto err = norvanti::parseInt64(c.text, got);
    EXPECT_EQ(err.message(), c.error) << "'" << c.text << "'";
    // On any refusal the output variable is left exactly as it was.
    EXPECT_EQ(got, 1234) << c.text;
  }
}

TEST(YesTest, TrimmedAndCaseFolded) {
  // isYes trims surrounding whitespace and ignores case but accepts only the word yes itself, so
  // "y", "true" and text with inner blanks are refused.
  for (const char* yes : {"yes", "YES", " Yes ", "\tyEs\n"}) EXPECT_TRUE(norvanti::isYes(yes)) << yes;
  for (const char* no : {"", "y", "true", "ye", "yes please", "no", "y es"}) EXPECT_FALSE(norvanti::isYes(no)) << no;
}

TEST(Usage, ListingIsExact) {
  const std::string want =
      "Usage of ./Agent_1A_2B_mac_x:\n"
      "  -AcceptLicense string\n"
      "    \tAcceptLicense (yes/no)\n"
      "  -RUN_AS_PROBE string\n"
      "    \tInstall agent as probe (yes/no)\n"
      "  -agentService string\n"
      "    \tnorvanti service name\n"
      "  -check string\n"
      "    \tto check norvanti.exe existence(yes/no) (default \"no\")\n"
      "  -fileName string\n"
      "    \tPatch Action to be executed\n"
      "  -folder string\n"
      "    \tTo check and get the folder\n"
      "  -installDir string\n"
      "    \tinstallation directory ex: /opt/norvanti\n"
      "  -install_args string\n"
      "    \t\n"
      "  -kernel string\n"
      "    \tkernel version\n"
      "  -macAgent string\n"
      "    \tMAC agent plist name\n"
      "  -macTray string\n"
      "    \tMAC system tray plist name\n"
      "  -macUpdmgr string\n"
      "    \tMAC updmgr plist name\n"
      "  -oldconfLocation string\n"
      "    \told location of assetinfo.conf\n"
      "  -password string\n"
      "    \tTo check and get the uninstall information\n"
      "  -policyCategoryId string\n"
      "    \tPolicyCategoryId to which the asset need to be associated\n"
      "  -product string\n"
      "    \tTo check and get the product\n"
      "  -productName string\n"
      "    \tTo check and get the productName\n"
      "  -quiet string\n"
      "    \tInstall silently with default values (yes/no)\n"
      "  -rmm string\n"
      "    \tTo check and get the rmm\n"
      "  -serverLoc string\n"
      "    \tUS or EU\n"
      "  -serverType string\n"
      "    \tPROD or PRESTAGE or DEV or STAGE\n"
      "  -service_timeout int\n"
      "    \tservice timeout in seconds (default 15)\n"
      "  -silent string\n"
      "    \tsilent uninstallation (yes/no) (default \"false\")\n"
      "  -skip-register string\n"
      "    \tto skip registration (true/false) (default \"false\")\n"
      "  -tmp string\n"
      "    \tTempFolder location ex:/tmp/test\n"
      "  -uninstall string\n"
      "    \tTo uninstall (yes/no)\n"
      "  -updmgrService string\n"
      "    \tupdmgr service name\n"
      "  -verbose string\n"
      "    \tPrint more logs for debug (yes/no)\n"
      "  -version string\n"
      "    \tagent Version for installation\n";
  // Options are sorted by name in byte order, so upper-case names come first. Each entry shows its
  // type, then its usage text on a tab-indented line, even when that text is empty as for
  // install_args. A default is appended only where one is set, quoted for strings and bare for the
  // integer.
  EXPECT_EQ(norvanti::usageListing("./Agent_1A_2B_mac_x"), want);
}

TEST_F(Options, ListingShowsRegisteredDefaultsNotParsedValues) {
  // The values parsed here differ from the defaults. The listing still shows "no" and 15, because
  // it reads the registered defaults.
  ASSERT_EQ(norvanti::parseOptions({"-check", "yes", "-service_timeout", "3"}).kind, ParseOutcome::Parsed);
  const std::string listing = norvanti::usageListing("p");
  EXPECT_NE(listing.find("(default \"no\")"), std::string::npos);
  EXPECT_NE(listing.find("(default 15)"), std::string::npos);
}

}  // namespace
