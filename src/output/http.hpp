#pragma once
// One request and one answer against one server endpoint, and file downloads.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tls/client_config.hpp"
#include "utils/error.hpp"

namespace output {

// Request headers, name to value. Shared between an endpoint record and the
// exchange records made from it; null means "no header table".
using HeaderMap = std::shared_ptr<std::map<std::string, std::string>>;

// Answer headers: name to the list of its values.
using ResponseHeaders = std::map<std::string, std::vector<std::string>>;

inline constexpr int64_t kSecond = 1'000'000'000;  // nanoseconds

struct Client;  // the HTTP client that Connect makes (opaque)

struct HTTP : tls::ClientConfig {
  std::string URL;           // "url"
  std::string URL_ENDPOINT;  // "urlEndpoint"
  int64_t Timeout = 0;       // "timeout", nanoseconds; 0 means 5 seconds
  std::string Method;        // "method"; empty means POST
  HeaderMap Headers;         // "headers"
  std::vector<std::string> Scopes;  // "scopes"
  std::string ContentEncoding;      // "content_encoding"
  std::string Username;             // "username"
  std::string Password;             // "password"
  std::shared_ptr<Client> client;

  struct Answer {
    ResponseHeaders headers;
    std::string body;
    utils::Error err;
  };

  utils::Error Connect();
  Answer GetConfig(std::string_view payload);
  utils::Error DownloadFile(const std::string& path);
  void SetTLSClient(const tls::ClientConfig& cfg);
  void SetHTTPHeader(const HeaderMap& headers);
};

// Canonical header name: for names of letters, digits and hyphens only, an
// upper-case letter at the start and after each hyphen, lower case elsewhere.
std::string canonicalHeaderKey(std::string_view name);

}  // namespace output
