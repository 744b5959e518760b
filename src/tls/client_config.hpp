#pragma once
// TLS settings of an endpoint and the TLS parameters they give an HTTP client.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "utils/error.hpp"

namespace tls {

// TLS parameters handed to the HTTP client. Certificates and keys are carried
// as PEM text that has already been read and checked.
struct TLSParams {
  bool InsecureSkipVerify = false;
  std::optional<std::string> RootCAsPEM;  // replaces the system roots when set
  std::string ClientCertPEM;              // empty: no client certificate
  std::string ClientKeyPEM;
  bool RenegotiationRefused = true;
};

struct ClientConfig {
  std::string TLSCA;    // "tls_ca"
  std::string TLSCert;  // "tls_cert"
  std::string TLSKey;   // "tls_key"
  bool InsecureSkipVerify = false;  // "insecure_skip_verify"
  std::string SSLCA;    // "ssl_ca"
  std::string SSLCert;  // "ssl_cert"
  std::string SSLKey;   // "ssl_key"

  bool IsConfSet() const;
  // None (use the defaults) or the parameters, and an error. Writes the ssl_
  // fallbacks into the record.
  std::pair<std::optional<TLSParams>, utils::Error> TLSConfig();
};

extern const std::map<std::string, uint16_t> tlsVersionMap;
extern const std::map<std::string, uint16_t> tlsCipherMap;

}  // namespace tls
