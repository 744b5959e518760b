/*
 * Builds and sends the configuration exchange of an endpoint record and collects its answer.
 * Connect normalises the method and the timeout and builds the shared Client from the record's TLS
 * settings, which are read only then, so SetTLSClient must come before it. GetConfig needs that
 * client: it assembles a Request from the credentials, the fixed headers and the configured header
 * table, hands it to perform with a Collector, and turns what arrived into an Answer. Its err
 * reports either a failure before any head arrived or a status outside 2xx; body read problems are
 * only logged.
 */
#include "output/http.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "output/transfer.hpp"
#include "utils/format.hpp"
#include "utils/log.hpp"

namespace output {

namespace {

constexpr std::string_view kUserAgent = "norvanti/";
constexpr std::string_view kContentType = "text/plain; charset=utf-8";
// The answers of the exchanges are small JSON documents. A body beyond this
// size is no such answer: it is not read further (it would only use up the
// memory), and the exchange goes on as after a failed body read.
constexpr size_t kMaxAnswerBody = size_t{8} * 1024 * 1024;

std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string base64(std::string_view data) {
  // Four characters per three input bytes, rounded up, plus one for the terminating NUL that
  // EVP_EncodeBlock writes; for 5 bytes that is 9, n comes back as 8, and the resize drops the
  // NUL.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

bool isTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool validName(std::string_view name) {
  // An empty name is rejected as well as one with any non-token character such as a space or a
  // colon.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(c); });
}

// No control characters but the tab: a line break would start a new header.
bool validValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

// Sets a header, replacing the value of one of the same name.
void setHeader(std::vector<std::pair<std::string, std::string>>& headers, const std::string& name,
               const std::string& value) {
  // Names are compared exactly, so callers pass canonical names for a configured "user-agent" to
  // replace the default "User-Agent".
  for (auto& [n, v] : headers) {
    if (n == name) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

// Collects the answer of an exchange.
class Collector : public AnswerSink {
 public:
  bool head(long status, const std::string&, const ResponseHeaders& headers) override {
    status_ = status;
    headers_ = headers;
    return true;
  }
  bool body(const char* data, size_t size) override {
    // Compares against the room left instead of adding sizes, so nothing can wrap; body_ never
    // exceeds the limit, so the subtraction is never negative. The cut piece fills the body
    // exactly to the limit and false ends the transfer.
    if (size > kMaxAnswerBody - body_.size()) {
      body_.append(data, kMaxAnswerBody - body_.size());
      tooLarge_ = true;
      return false;
    }
    body_.append(data, size);
    return true;
  }
  long status_ = 0;
  ResponseHeaders headers_;
  std::string body_;
  bool tooLarge_ = false;
};

utils::Error createClient(HTTP& http) {
  auto [params, err] = http.TLSConfig();
  if (err) {
    // Dropping the old client makes a later GetConfig report "not connected" instead of sending
    // with stale settings.
    http.client.reset();
    return err;
  }
  auto client = std::make_shared<Client>();
  client->tls = std::move(params);
  client->timeout = http.Timeout;
  http.client = std::move(client);
  return {};
}

}  // namespace

utils::Error HTTP::Connect() {
  if (Method.empty()) Method = "POST";
  // A lower-case "put" becomes "PUT"; anything but POST and PUT, GET included, fails here.
  Method = upper(Method);
  if (Method != "POST" && Method != "PUT") {
    client.reset();
    return utils::Error("invalid method [" + URL + "] " + Method);
  }
  if (Timeout == 0) Timeout = 5 * kSecond;
  return createClient(*this);
}

HTTP::Answer HTTP::GetConfig(std::string_view payload) {
  Answer answer;
  if (!client) {
    answer.err = utils::Error(Method + " " + utils::quote(URL) + ": not connected");
    return answer;
  }
  Request request;
  request.method = Method;
  request.url = URL;
  request.payload = std::string(payload);

  std::vector<std::pair<std::string, std::string>> headers;
  if (!Username.empty() || !Password.empty())
    setHeader(headers, "Authorization", "Basic " + base64(Username + ":" + Password));
  setHeader(headers, "User-Agent", std::string(kUserAgent));
  setHeader(headers, "Content-Type", std::string(kContentType));
  // Only the label is set here; the payload goes out exactly as passed in.
  if (ContentEncoding == "gzip") setHeader(headers, "Content-Encoding", "gzip");
  // Configured headers come after the fixed ones and are set under canonical names, so they
  // replace defaults of the same name. Any invalid name or value ends the call before anything is
  // sent.
  if (Headers) {
    for (const auto& [name, value] : *Headers) {
      if (!validName(name)) {
        answer.err = utils::Error(Method + " " + utils::quote(URL) + ": invalid header field name " + utils::quote(name));
        return answer;
      }
      if (!validValue(value)) {
        answer.err =
            utils::Error(Method + " " + utils::quote(URL) + ": invalid header field value for " + utils::quote(name));
        return answer;
      }
      // The Host value is taken whatever the case of its name; the header itself is skipped below
      // and travels as request.host.
      if (lower(name) == "host") request.host = value;
      setHeader(headers, canonicalHeaderKey(name), value);
    }
  }
  for (auto& [name, value] : headers) {
    // The Host line comes from request.host; the body's framing is the
    // client's own and no configured header may contradict it.
    if (name == "Host" || name == "Content-Length" || name == "Transfer-Encoding" || name == "Trailer") continue;
    // A configured Accept-Encoding turns off the built-in gzip offer and decoding, so the body
    // arrives as the server sent it.
    if (name == "Accept-Encoding") request.offerGzip = false;
    request.headers.emplace_back(name, value);
  }

  Collector collector;
  Outcome outcome = perform(*client, request, collector);
  // With no head, headers and body stay empty and err carries the transport failure.
  if (!outcome.headArrived) {
    answer.err = outcome.err;
    return answer;
  }
  // Once the head has arrived, a read failure or the size cap is logged only; the answer keeps
  // whatever body was read.
  utils::Error readErr = outcome.err;
  if (collector.tooLarge_) {
    readErr = utils::Error(Method + " " + utils::quote(URL) + ": answer body larger than " +
                           std::to_string(kMaxAnswerBody) + " bytes, not read further");
  }
  if (readErr) utils::log::join("E! error while reading response body", readErr);
  answer.headers = std::move(collector.headers_);
  answer.body = std::move(collector.body_);
  // For example a 404 sets err but still returns its headers and body.
  if (collector.status_ < 200 || collector.status_ > 299) {
    answer.err = utils::Error("when writing to [" + URL + "] received status code: " + std::to_string(collector.status_));
  }
  return answer;
}

// Replaces only the TLS part of the record; it reaches the client at the next Connect.
void HTTP::SetTLSClient(const tls::ClientConfig& cfg) { static_cast<tls::ClientConfig&>(*this) = cfg; }

// A record without a table takes the given pointer itself, shared and not copied. Otherwise
// emplace adds only names not yet present, so existing values win, and a null argument changes
// nothing.
void HTTP::SetHTTPHeader(const HeaderMap& headers) {
  if (!Headers) {
    Headers = headers;
    return;
  }
  if (!headers) return;
  for (const auto& [name, value] : *headers) Headers->emplace(name, value);
}

}  // namespace output
