/*
 * Tests turning a system_profiler hardware plist into a list of dictionaries, reading the serial
 * number from it, and printing the map[...] text form used in its log lines. decodeHardwareReport
 * returns an empty report and a plist: error for text that is not XML, has the wrong shape, holds
 * a NUL byte or nests too deeply. GetSerialNumber reads serial_number from the first item of the
 * first entry. When that fails, it prints the report with hardwareText and returns a fixed error.
 * The SystemProfiler fixture writes a system_profiler script into a temporary folder for
 * GetSerialNumberString to run, covering success, failures and the time limit.
 */
#include <gtest/gtest.h>

#include "macutils/hardware.hpp"
#include "support/stand_ins.hpp"

namespace {

using namespace std::string_literals;
using testsupport::TempDir;

// Wraps the body in a plist element under an XML declaration, with no DOCTYPE.
std::string plistOf(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)" + body + "</plist>";
}

TEST(HardwareReport, DecodesTheRealisticReport) {
  // The blanks and mixed case in the serial check that it comes back exactly as given.
  auto [report, err] = macutils::decodeHardwareReport(testsupport::hardwareReport(" c02X 1-ab "));
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["_dataType"], "SPHardwareDataType");
  // Integers decode as numbers, so -1 and 4 compare without any conversion.
  EXPECT_EQ(report[0]["_detailLevel"], -1);
  EXPECT_EQ(report[0]["_items"][0]["number_processors"], 4);
  // A found serial prints nothing on stdout.
  testing::internal::CaptureStdout();
  auto [serial, serialErr] = macutils::GetSerialNumber(report);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(serialErr);
  EXPECT_EQ(serial, " c02X 1-ab ");  // no trimming, no change of case
}

TEST(HardwareReport, DecodingErrors) {
  struct Case {
    std::string text, err;
  } cases[] = {
      {"garbage text", "plist: invalid XML property list"},
      {"", "plist: invalid XML property list"},
      {plistOf("<array><dict><key>a</key><string>x</dict></array>"), "plist: invalid XML property list"},
      {plistOf("<dict><key>_items</key><array/></dict>"), "plist: cannot decode dict into a list of dictionaries"},
      {plistOf("<array><dict/><string>x</string></array>"),
       "plist: cannot decode string at index 1 into a dictionary"},
      // A NUL byte is not XML; the reader would keep it inside the text and
      // then stop the process on an internal assertion (found by fuzzing).
      {plistOf("<array><dict><key>k</key><string>\x05\0cmini</string></dict></array>"s),
       "plist: invalid XML property list"},
      {plistOf("<array><dict><key>a\0b</key><true/></dict></array>"s), "plist: invalid XML property list"},
  };
  // Every decoding error leaves the report empty, so no partial result escapes.
  for (const auto& c : cases) {
    auto [report, err] = macutils::decodeHardwareReport(c.text);
    EXPECT_EQ(err.message(), c.err) << c.text;
    EXPECT_TRUE(report.empty());
  }
}

// Nesting is limited: decoding and the text form recurse per level, and
// 10000 nested dictionaries exhausted the stack (found with the fuzz target).
TEST(HardwareReport, DeepNestingIsRefused) {
  // Builds levels nested dictionaries, each under key k, inside the single top entry.
  const auto nested = [](int levels) {
    std::string body = "<array><dict>";
    for (int i = 0; i < levels; ++i) body += "<key>k</key><dict>";
    for (int i = 0; i < levels; ++i) body += "</dict>";
    return plistOf(body + "</dict></array>");
  };
  // 20000 levels exceed the limit; 500 levels pass.
  auto [deep, err] = macutils::decodeHardwareReport(nested(20000));
  EXPECT_EQ(err.message(), "plist: exceeded max depth");
  EXPECT_TRUE(deep.empty());
  auto [fine, fineErr] = macutils::decodeHardwareReport(nested(500));
  EXPECT_FALSE(fineErr) << fineErr.message();
  ASSERT_EQ(fine.size(), 1u);
  // "[map[]]" has 7 characters and each level adds "k:map[]", also 7. For 500 levels that gives 7
  // + 3500 = 3507.
  EXPECT_EQ(macutils::hardwareText(fine).size(), std::string("[map[]]").size() + 500 * std::string("k:map[]").size());
}

// Each report lacks a string serial at _items[0].serial_number of the first entry. The printed
// form shows numbers without their type, lists in brackets, and entries separated by blanks.
TEST(HardwareReport, SerialMissingOrOfAnotherType) {
  struct Case {
    std::string body, printed;
  } cases[] = {
      {"<array/>", "[]"},
      {"<array><dict><key>_dataType</key><string>SPHardwareDataType</string></dict></array>",
       "[map[_dataType:SPHardwareDataType]]"},
      {"<array><dict><key>_items</key><array/></dict></array>", "[map[_items:[]]]"},
      {"<array><dict><key>_items</key><array><dict><key>serial_number</key><integer>12345</integer></dict></array>"
       "</dict></array>",
       "[map[_items:[map[serial_number:12345]]]]"},
      {"<array><dict><key>_items</key><array><string>C02X</string></array></dict></array>", "[map[_items:[C02X]]]"},
      // Only the first entries count.
      {"<array><dict/><dict><key>_items</key><array><dict><key>serial_number</key><string>C02X</string></dict>"
       "</array></dict></array>",
       "[map[] map[_items:[map[serial_number:C02X]]]]"},
  };
  for (const auto& c : cases) {
    auto [report, decodeErr] = macutils::decodeHardwareReport(plistOf(c.body));
    ASSERT_FALSE(decodeErr) << c.body;
    testing::internal::CaptureStdout();
    auto [serial, err] = macutils::GetSerialNumber(report);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "E! Error in fetching GetSerialNumber The HardwareInfo map is " + c.printed + "\n");
    EXPECT_EQ(err.message(), "error in fetching the SerialNumber");
    EXPECT_EQ(serial, "");
  }
}

// Keys come out sorted whatever their order in the document. Dates print in UTC RFC 3339 form and
// data prints as base64. A real uses exponent form when its decimal exponent is below -4 or at
// least 6: 1234567 becomes 1.234567e+06, 0.00001 becomes 1e-05, and 100000 stays plain.
TEST(HardwareReport, TextFormOfValues) {
  auto [report, err] = macutils::decodeHardwareReport(plistOf(
      "<array><dict><key>z</key><true/><key>b</key><array><real>2.5</real><real>1234567</real><real>0.00001</real>"
      "<real>100000</real></array><key>a</key><dict><key>n</key><integer>-7</integer><key>d</key>"
      "<date>2024-01-23T01:23:23Z</date></dict><key>data</key><data>AAEC</data><key>f</key><false/></dict></array>"));
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(macutils::hardwareText(report),
            "[map[a:map[d:2024-01-23T01:23:23Z n:-7] b:[2.5 1.234567e+06 1e-05 100000] data:AAEC f:false z:true]]");
}

class SystemProfiler : public testing::Test {
 protected:
  TempDir dir;
  testsupport::PathPrefix prefix{dir.path()};
};

TEST_F(SystemProfiler, SerialThroughTheProgram) {
  testsupport::writeSystemProfiler(dir, testsupport::hardwareReport("C02ABC123XYZ"));
  testing::internal::CaptureStdout();
  auto [serial, err] = macutils::GetSerialNumberString();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(err);
  EXPECT_EQ(serial, "C02ABC123XYZ");
  // The script records the arguments it was given, one per line.
  EXPECT_EQ(dir.read("system_profiler.args"), "SPHardwareDataType\n-xml\n");
}

TEST_F(SystemProfiler, FailuresPrintTheirLinesAndGiveTheSerialError) {
  struct Case {
    std::string body, printed;
  } cases[] = {
      {"echo 'not a plist'", "E! Error in decoding the SPHardwareDataType plist: invalid XML property list\n"},
      {"echo 'system_profiler: busy' >&2; exit 1", "E! error while fetching hardware info exit status 1\n"},
  };
  for (const auto& c : cases) {
    dir.script("system_profiler", c.body);
    testing::internal::CaptureStdout();
    auto [serial, err] = macutils::GetSerialNumberString();
    // Each failure prints its own line first. The lookup then runs on an empty report and prints
    // the same not-found line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              c.printed + "E! Error in fetching GetSerialNumber The HardwareInfo map is []\n");
    EXPECT_EQ(err.message(), "error in fetching the SerialNumber");
    EXPECT_EQ(serial, "");
  }
}

// Runs for the real 5 seconds of the limit.
TEST_F(SystemProfiler, HangingProgramTimesOut) {
  // The script exits 3 on TERM, yet the message reports the timeout, not an exit status.
  dir.script("system_profiler", "trap 'exit 3' TERM\nwhile :; do sleep 0.05; done");
  testing::internal::CaptureStdout();
  auto [serial, err] = macutils::GetSerialNumberString();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "E! error while fetching hardware info Command timed out.\n"
            "E! Error in fetching GetSerialNumber The HardwareInfo map is []\n");
  EXPECT_EQ(err.message(), "error in fetching the SerialNumber");
}

}  // namespace
