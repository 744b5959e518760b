#pragma once
// The one place that drives libcurl: proxies, TLS settings, redirects,
// request headers, compressed answers and time limits of an HTTP exchange.
// Used by the exchange (http.cpp) and the download (download.cpp) only.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "output/http.hpp"
#include "tls/client_config.hpp"
#include "utils/error.hpp"

namespace output {

// The HTTP client that Connect makes: how every exchange of a record is sent.
struct Client {
  std::optional<tls::TLSParams> tls;  // none: the default trusted roots, full verification
  int64_t timeout = 0;                // limit of a whole exchange in nanoseconds; 0: none
  bool minimumTLS12 = false;          // refuse servers below TLS 1.2
  // Ends a transfer that moves fewer than lowSpeedBytes per second for
  // lowSpeedSeconds (0: no such end).
  long lowSpeedBytes = 0;
  long lowSpeedSeconds = 0;
};

// A request as it goes out.
struct Request {
  std::string method;  // GET, POST or PUT
  std::string url;
  std::string payload;  // sent with its length stated, unless the method is GET
  // Headers under their final names, in the order they go out; a later
  // redirect drops the credentials when it leaves the original host.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> host;  // what the Host line carries instead of the URL's host
  bool offerGzip = true;            // offer gzip and decode it (off: the body comes as sent)
};

// Receives the final answer (never the redirects on the way).
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  // The head has arrived; false ends the exchange here.
  virtual bool head(long status, const std::string& statusText, const ResponseHeaders& headers) = 0;
  // A piece of the (decoded) body; false ends the exchange here.
  virtual bool body(const char* data, size_t size) = 0;
};

struct Outcome {
  bool headArrived = false;  // the final answer's head was handed to the sink
  bool stopped = false;      // the sink ended the exchange
  // A failure: before the head arrived (no connection, TLS, time limit,
  // redirects, unusable URL), or afterwards while the body was read.
  utils::Error err;
};

// Sends the request with the client's settings, follows redirects (at most
// 10: 301, 302 and 303 continue with a GET without payload, 307 and 308
// repeat method and payload) and hands the final answer to the sink.
Outcome perform(const Client& client, const Request& request, AnswerSink& sink);

// The proxy for a URL of the scheme ("http" or "https") from the environment
// (HTTPS_PROXY/https_proxy, HTTP_PROXY/http_proxy), and the hosts that go
// direct (NO_PROXY/no_proxy and the local host). Empty proxy: direct.
struct ProxySetting {
  std::string proxy;
  std::string noProxy;
};
ProxySetting proxyFromEnvironment(const std::string& scheme);

}  // namespace output
