/*
 * Tests the installer endpoint loader. The built-in installer template, filled with one URL, and
 * hand-written texts go through GetInstallerConfig by way of load, which captures standard output
 * and expects success. The endpoint record's URL, method and time-out, and the lines printed while
 * loading, are then compared. Only InstallerConfig is filled; the other endpoint records and
 * ClientTls stay null, and the tenant record passed in is shared rather than copied.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config/keyvalue.hpp"
#include "config/loader.hpp"

namespace {

// Spans are compared as nanosecond counts, so 30 seconds is 30 * kSec.
constexpr int64_t kSec = 1'000'000'000;

// Reads the template from the source tree when the test runs, in binary mode so its line ends
// reach the loader unchanged.
std::string builtInTemplate() {
  std::ifstream f(std::string(NORVANTI_SOURCE_DIR) + "/data/installerConfig.toml", std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Run {
  std::shared_ptr<config::Config> cfg;
  std::string out;
};

// Uses a fresh, empty tenant record when none is given. A failed load or a null config fails the
// calling test here, but the result is still returned together with everything printed to standard
// output during the load.
Run load(const std::string& text, bool debug, std::shared_ptr<config::TenentDetails> tenent = nullptr) {
  if (!tenent) tenent = std::make_shared<config::TenentDetails>();
  testing::internal::CaptureStdout();
  auto [err, cfg] = config::GetInstallerConfig(text, tenent, debug);
  Run r{cfg, testing::internal::GetCapturedStdout()};
  EXPECT_FALSE(err);
  EXPECT_NE(cfg, nullptr);
  return r;
}

TEST(InstallerConfig, BuiltInTemplate) {
  // Only RMM_URL is filled; the expected URL shows the template appends the endpoint path to it.
  std::string text = config::fillTemplate(builtInTemplate(), {{"RMM_URL", "https://rmm.example.test"}});
  auto tenent = std::make_shared<config::TenentDetails>();
  tenent->TenentId = 1042;
  // Debug is on, yet the expected output is empty: a complete table prints no complaints.
  auto r = load(text, true, tenent);
  const auto& ep = *r.cfg->InstallerConfig;
  EXPECT_EQ(ep.URL, "https://rmm.example.test/rmm-web/rmm/getInstallerInfoForRegAsset");
  EXPECT_EQ(ep.Method, "POST");
  EXPECT_EQ(ep.StringTimeOut.Duration, 30 * kSec);
  EXPECT_EQ(ep.Timeout, 30 * kSec);
  EXPECT_EQ(ep.Headers, nullptr);
  // The template sets no TLS keys, so the record reports no TLS settings.
  EXPECT_FALSE(ep.IsConfSet());
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.cfg->ClientTls, nullptr);
  EXPECT_EQ(r.cfg->UninstallConfig, nullptr);
  EXPECT_EQ(r.cfg->PasswordCheck, nullptr);
  EXPECT_EQ(r.cfg->AgentPropertiesConfig, nullptr);
  // The caller's record itself, not a copy.
  EXPECT_EQ(r.cfg->TenentInfo, tenent);
  // A change made through the caller's pointer after loading shows through the config, because
  // both hold the same record.
  tenent->SiteId = 7;
  EXPECT_EQ(r.cfg->TenentInfo->SiteId, 7);
}

TEST(InstallerConfig, MissingAndUnreadableKeys) {
  // Each case gives a text, the debug flag, and the URL, method, time-out and printed output
  // expected.
  struct Case {
    std::string text;
    bool debug;
    std::string url, method;
    int64_t timeout;
    std::string out;
  } cases[] = {
      {"[ticket]\n  url = \"u\"\n  timeout = 30\n  method = \"PUT\"", true, "u", "PUT", 300 * kSec,
       "E! error while parsing timeout ticket.conf file\n"},
      {"[ticket]\n  url = \"u\"\n  timeout = 30\n  method = \"PUT\"", false, "u", "PUT", 300 * kSec, ""},
      {"[ticket]\n  url = \"u\"\n  method = \"POST\"\n", true, "u", "POST", 300 * kSec,
       "E! cannot find the the timeout field in ticket.conf file\n"},
      {"[ticket]\n  url = \"u\"\n", false, "u", "POST", 300 * kSec, ""},
      {"", true, "http://127.0.0.1:80", "POST", 300 * kSec,
       "E! cannot find url \nE! cannot find the the timeout field in ticket.conf file\n"
       "E! cannot find the the method field in ticket.conf file\n"},
      {"url = \"\"\ntimeout = \"1h30m\"", false, "", "POST", 5400 * kSec, ""},
      // Table names are not looked at; the later of two url lines wins;
      // a key written without blanks around "=" is not read.
      {"[a]\nurl = \"first\"\n[b.c]\nurl = \"second\"\ntimeout=\"5s\"\nmethod = \"GET\"", false, "second", "GET",
       300 * kSec, ""},
  };
  for (const auto& c : cases) {
    auto r = load(c.text, c.debug);
    const auto& ep = *r.cfg->InstallerConfig;
    EXPECT_EQ(ep.URL, c.url) << c.text;
    EXPECT_EQ(ep.Method, c.method) << c.text;
    EXPECT_EQ(ep.StringTimeOut.Duration, c.timeout) << c.text;
    // Timeout must mirror StringTimeOut's span in every case, including the defaults.
    EXPECT_EQ(ep.Timeout, c.timeout) << c.text;
    EXPECT_EQ(r.out, c.out) << c.text;
  }
}

}  // namespace
