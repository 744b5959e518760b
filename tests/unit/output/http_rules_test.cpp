// The exchange record's own rules: header names, the method and time-limit
// checks of Connect, its TLS failures, and the header and TLS setters.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "output/http.hpp"
#include "support/stand_ins.hpp"
#include "support/tls_settings.hpp"

namespace {

using output::HTTP;

TEST(CanonicalHeaderKey, Table) {
  const std::map<std::string, std::string> cases = {
      {"app-acc", "App-Acc"},
      {"siteId", "Siteid"},
      {"content-type", "Content-Type"},
      {"CONTENT-TYPE", "Content-Type"},
      {"Content-Type", "Content-Type"},
      {"asset-token", "Asset-Token"},
      {"x-1a-b2", "X-1a-B2"},
      {"host", "Host"},
      {"a--b", "A--B"},
      {"-lead", "-Lead"},
      {"trail-", "Trail-"},
      {"", ""},
      // Anything but letters, digits and hyphens: unchanged.
      {"x_custom-name", "x_custom-name"},
      {"has space", "has space"},
      {"dot.name", "dot.name"},
      {"ümlaut-x", "ümlaut-x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(output::canonicalHeaderKey(in), want) << in;
}

TEST(Connect, MethodDefaultsToPostAndTimeoutToFiveSeconds) {
  HTTP h;
  h.URL = "https://127.0.0.1/x";
  EXPECT_FALSE(h.Connect());
  EXPECT_EQ(h.Method, "POST");
  EXPECT_EQ(h.Timeout, 5 * output::kSecond);
  EXPECT_NE(h.client, nullptr);
}

TEST(Connect, MethodIsUpperCasedAndOnlyPostAndPutPass) {
  struct Case {
    std::string method, stored;
    bool ok;
  };
  const Case cases[] = {{"put", "PUT", true},   {"Post", "POST", true},     {"PUT", "PUT", true},
                        {"get", "GET", false},  {"delete", "DELETE", false}, {"patch", "PATCH", false},
                        {"p ost", "P OST", false}};
  for (const auto& c : cases) {
    HTTP h;
    h.URL = "https://rmm.example.test/rmm-web/x";
    h.Method = c.method;
    h.Timeout = 7 * output::kSecond;
    utils::Error err = h.Connect();
    EXPECT_EQ(h.Method, c.stored) << c.method;
    if (c.ok) {
      EXPECT_FALSE(err) << c.method;
      EXPECT_NE(h.client, nullptr);
    } else {
      EXPECT_EQ(err.message(), "invalid method [https://rmm.example.test/rmm-web/x] " + c.stored);
      EXPECT_EQ(h.client, nullptr) << c.method;
    }
    EXPECT_EQ(h.Timeout, 7 * output::kSecond) << "a set time limit stays";
  }
}

TEST(Connect, TimeoutIsNotTouchedWhenTheMethodIsRefused) {
  HTTP h;
  h.Method = "get";
  EXPECT_TRUE(h.Connect());
  EXPECT_EQ(h.Timeout, 0);
}

TEST(Connect, TLSErrorComesBackUnchangedAndNoClientIsKept) {
  testsupport::TempDir dir;
  const std::string keyOnly = dir.write("key-only.pem",
                                        "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIJ+fKkq2+cUaXqvW3pVNwvE9jP5YR6XW3aI3dN8rG4Qh\n"
                                        "-----END PRIVATE KEY-----\n");
  const std::string cases[] = {dir.file("missing-ca.pem"), keyOnly};
  for (const auto& ca : cases) {
    HTTP h;
    h.URL = "https://127.0.0.1/x";
    ASSERT_FALSE(h.Connect());
    ASSERT_NE(h.client, nullptr);

    h.SSLCA = ca;  // taken over by the "tls_" key
    tls::ClientConfig same;
    same.SSLCA = ca;
    const utils::Error want = same.TLSConfig().second;
    ASSERT_TRUE(want);

    EXPECT_EQ(h.Connect(), want);
    EXPECT_EQ(h.client, nullptr) << "a failed Connect leaves no client";
    EXPECT_EQ(h.TLSCA, ca);
  }
}

TEST(Connect, CertificateWithoutKeyIsNoError) {
  HTTP h;
  h.TLSCert = "/nonexistent/client.pem";
  EXPECT_FALSE(h.Connect());
  EXPECT_NE(h.client, nullptr);
}

TEST(SetHTTPHeader, GivenMapBecomesTheRecordsMapWhenItHasNone) {
  HTTP h;
  auto given = std::make_shared<std::map<std::string, std::string>>(std::map<std::string, std::string>{{"app-acc", "1"}});
  h.SetHTTPHeader(given);
  EXPECT_EQ(h.Headers.get(), given.get());
  (*given)["later"] = "x";
  EXPECT_EQ(h.Headers->at("later"), "x");
}

TEST(SetHTTPHeader, MergeKeepsPresentNamesComparedExactly) {
  HTTP h;
  h.Headers = std::make_shared<std::map<std::string, std::string>>(
      std::map<std::string, std::string>{{"Content-Type", "application/json"}, {"siteId", "9"}});
  auto own = h.Headers;
  h.SetHTTPHeader(std::make_shared<std::map<std::string, std::string>>(
      std::map<std::string, std::string>{{"siteId", "7"}, {"siteid", "8"}, {"app-acc", "42"}}));
  EXPECT_EQ(h.Headers.get(), own.get());
  const std::map<std::string, std::string> want = {
      {"Content-Type", "application/json"}, {"siteId", "9"}, {"siteid", "8"}, {"app-acc", "42"}};
  EXPECT_EQ(*h.Headers, want);

  h.SetHTTPHeader(nullptr);
  EXPECT_EQ(*h.Headers, want);
}

TEST(SetTLSClient, CopiesAllSevenFields) {
  const tls::ClientConfig c = testsupport::tlsSettings();
  HTTP h;
  h.URL = "u";
  h.SetTLSClient(c);
  testsupport::expectTlsSettings(h, c);
  EXPECT_EQ(h.URL, "u");
}

}  // namespace
