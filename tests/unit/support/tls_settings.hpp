#pragma once
// The seven TLS settings that endpoint records and HTTP records carry: one
// set of distinct sample values, and a field-by-field comparison so that a
// failure names the setting that differs.

#include <gtest/gtest.h>

#include <string>

#include "tls/client_config.hpp"

namespace testsupport {

inline tls::ClientConfig tlsSettings(std::string prefix = "") {
  tls::ClientConfig c;
  c.TLSCA = prefix + "ca";
  c.TLSCert = prefix + "cert";
  c.TLSKey = prefix + "key";
  c.InsecureSkipVerify = true;
  c.SSLCA = prefix + "sca";
  c.SSLCert = prefix + "scert";
  c.SSLKey = prefix + "skey";
  return c;
}

inline void expectTlsSettings(const tls::ClientConfig& actual, const tls::ClientConfig& expected) {
  EXPECT_EQ(actual.TLSCA, expected.TLSCA);
  EXPECT_EQ(actual.TLSCert, expected.TLSCert);
  EXPECT_EQ(actual.TLSKey, expected.TLSKey);
  EXPECT_EQ(actual.InsecureSkipVerify, expected.InsecureSkipVerify);
  EXPECT_EQ(actual.SSLCA, expected.SSLCA);
  EXPECT_EQ(actual.SSLCert, expected.SSLCert);
  EXPECT_EQ(actual.SSLKey, expected.SSLKey);
}

}  // namespace testsupport
