/*
 * Runs one HTTP exchange through libcurl, one round trip per pass of perform's loop. Each pass
 * resets the easy handle and sets again the URL, method, headers, proxy, TLS options and the share
 * left of one overall deadline, then lets onHeader and onBody fill a fresh Hop. onHeader parses
 * the head line by line, passes over interim and redirect answers, and hands only the final head
 * to the sink, after which onBody streams the body to it. Redirects are followed by the loop
 * rather than by libcurl, so method changes, credential dropping and the shared deadline stay
 * under this code's control.
 */
#include "output/transfer.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "utils/format.hpp"

namespace output {

namespace {

// Redirects followed per exchange; the eleventh redirect ends with an error.
constexpr int kMaxRedirects = 10;

void globalInit() {
  // A function-local static is initialised once even under concurrent first calls, so the global
  // init runs once per process before the first handle.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

// Deleters for unique_ptr, so handles, header lists and URL handles are freed on every return
// path.
struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using Slist = std::unique_ptr<curl_slist, SlistFree>;
using Url = std::unique_ptr<CURLU, UrlFree>;

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Returns the first non-empty variable: with HTTPS_PROXY set but empty and https_proxy set to a
// proxy, the lower-case one is used.
std::string firstEnv(const char* a, const char* b) {
  for (const char* name : {a, b}) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment, so reading it is safe from any thread
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

struct UrlParts {
  std::string scheme;
  std::string host;
  utils::Error err;
};

// On failure scheme and host stay empty; both are lower-cased, so host comparisons later ignore
// case.
UrlParts parseUrl(const std::string& url) {
  UrlParts parts;
  Url u(curl_url());
  CURLUcode rc = u ? curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) : CURLUE_OUT_OF_MEMORY;
  if (rc != CURLUE_OK) {
    parts.err = utils::Error("parse " + utils::quote(url) + ": " + curl_url_strerror(rc));
    return parts;
  }
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
    char* value = nullptr;
    if (curl_url_get(u.get(), part, &value, 0) == CURLUE_OK && value) {
      *out = lower(value);
      curl_free(value);
    }
  }
  return parts;
}

// The absolute URL that a Location value leads to from `base` (empty when
// it leads nowhere usable).
std::string resolveLocation(const std::string& base, const std::string& location) {
  Url u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return {};
  }
  char* full = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &full, 0) != CURLUE_OK || !full) return {};
  std::string out = full;
  curl_free(full);
  return out;
}

bool isRedirect(long status) {
  // Other 3xx answers such as 304 are not followed and reach the sink as the final answer.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one round trip (one request, one answer) has seen.
struct Hop {
  AnswerSink* sink = nullptr;
  bool gzipOffered = false;
  long status = 0;
  std::string statusText;
  ResponseHeaders headers;
  // The last header name seen, so a folded continuation line knows which value it extends.
  std::string lastName;
  // Set at the blank line ending the head; later header callbacks carry trailers and are ignored.
  bool headDone = false;
  bool redirect = false;  // the answer is a redirect to follow; its body is dropped
  bool handed = false;    // the answer went to the sink
  bool stopped = false;
};

// libcurl calls this once per head line, the status line and the closing blank line included;
// returning len continues, returning 0 aborts the transfer.
size_t onHeader(char* buffer, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t len = size * count;
  std::string_view line(buffer, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  // Each status line starts a fresh head, so the headers of a 1xx interim answer never mix with
  // the final ones.
  if (line.starts_with("HTTP/")) {  // a new answer: an interim one, or the real one
    hop.headers.clear();
    hop.lastName.clear();
    hop.headDone = false;
    auto blank = line.find(' ');
    // Everything after the first space: "HTTP/1.1 404 Not Found" gives statusText "404 Not Found",
    // and strtol stops at the space to give 404; an unreadable code gives 0.
    hop.statusText = blank == std::string_view::npos ? std::string() : std::string(trim(line.substr(blank + 1)));
    hop.status = std::strtol(hop.statusText.c_str(), nullptr, 10);
    return len;
  }
  if (hop.headDone) return len;  // trailers
  if (line.empty()) {
    if (hop.status >= 100 && hop.status < 200) return len;  // the real answer follows
    hop.headDone = true;
    auto location = hop.headers.find("Location");
    // A redirect needs a non-empty first Location value; a 302 without one is handed to the sink
    // as the final answer.
    hop.redirect = isRedirect(hop.status) && location != hop.headers.end() && !location->second.front().empty();
    if (hop.redirect) return len;
    if (hop.gzipOffered) {
      auto ce = hop.headers.find("Content-Encoding");
      // Only a single gzip value is removed, and only when this code offered gzip, which is when
      // libcurl decodes the body.
      if (ce != hop.headers.end() && ce->second.size() == 1 && lower(ce->second.front()) == "gzip") {
        // The body is handed on decoded: its encoding and length are gone.
        hop.headers.erase(ce);
        hop.headers.erase("Content-Length");
      }
    }
    hop.handed = true;
    // A refusing sink makes this return 0; stopped records that the abort was asked for, so
    // perform does not report it as a failure.
    if (!hop.sink->head(hop.status, hop.statusText, hop.headers)) {
      hop.stopped = true;
      return 0;
    }
    return len;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !hop.lastName.empty()) {  // folded line
    auto& values = hop.headers[hop.lastName];
    // The continuation is joined to the last value with one space.
    if (!values.empty()) values.back() += " " + std::string(trim(line));
    return len;
  }
  auto colon = line.find(':');
  // Lines without a colon are dropped.
  if (colon == std::string_view::npos) return len;
  // Canonical names let lookups such as "Location" find a header sent as "location".
  hop.lastName = canonicalHeaderKey(trim(line.substr(0, colon)));
  hop.headers[hop.lastName].emplace_back(trim(line.substr(colon + 1)));
  return len;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t len = size * count;
  // The body of a redirect is not the answer and is not read: a server could
  // make it endless, and the download has no overall time limit. The
  // transfer ends here and the redirect is followed.
  if (hop.redirect) return CURL_WRITEFUNC_ERROR;
  // Body bytes that arrive before any head was handed are dropped.
  if (!hop.handed) return len;
  if (!hop.sink->body(data, len)) {
    hop.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

// Runs on the TLS context before the handshake; the option makes OpenSSL refuse renegotiation
// requests from the server.
CURLcode refuseRenegotiation(CURL*, void* sslContext, void*) {
  SSL_CTX_set_options(static_cast<SSL_CTX*>(sslContext), SSL_OP_NO_RENEGOTIATION);
  return CURLE_OK;
}

utils::Error failure(const std::string& method, const std::string& url, const std::string& why) {
  return utils::Error(method + " " + utils::quote(url) + ": " + why);
}

void applyTLS(CURL* h, const Client& client) {
  if (client.minimumTLS12) curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Without TLS parameters renegotiation is refused; with them the record's RenegotiationRefused
  // decides.
  bool refuseRenegotiationRequests = true;
  if (client.tls) {
    const tls::TLSParams& t = *client.tls;
    refuseRenegotiationRequests = t.RenegotiationRefused;
    if (t.InsecureSkipVerify) {
      // Both the certificate chain check and the host name check are turned off together.
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (t.RootCAsPEM) {
      // These authorities replace the default ones (bundle and folder alike).
      curl_blob roots{const_cast<char*>(t.RootCAsPEM->data()), t.RootCAsPEM->size(), CURL_BLOB_COPY};
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots);
      // Clearing the bundle file and folder keeps libcurl from consulting its default authorities
      // alongside these.
      curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    // A certificate without its key, or the reverse, is not sent at all.
    if (!t.ClientCertPEM.empty() && !t.ClientKeyPEM.empty()) {
      curl_blob cert{const_cast<char*>(t.ClientCertPEM.data()), t.ClientCertPEM.size(), CURL_BLOB_COPY};
      curl_blob key{const_cast<char*>(t.ClientKeyPEM.data()), t.ClientKeyPEM.size(), CURL_BLOB_COPY};
      curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &cert);
      curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
      curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &key);
      curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
    }
  }
  // curl_easy_reset clears this callback, so it is set again on every round trip.
  if (refuseRenegotiationRequests) curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, refuseRenegotiation);
}

Slist headerList(const std::vector<std::pair<std::string, std::string>>& headers,
                 const std::optional<std::string>& host) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    // curl_slist_append returns null on failure without freeing the list, so the list is replaced
    // only on success.
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  };
  for (const auto& [name, value] : headers) {
    std::string line = name;
    // libcurl sends "Name;" as a header with an empty value, whereas "Name:" would remove the
    // header: {"X-A", ""} becomes "X-A;".
    line += value.empty() ? ";" : ": ";
    line += value;
    add(line);
  }
  // A custom Host line replaces the one libcurl derives from the URL.
  if (host && !host->empty()) add("Host: " + *host);
  // libcurl's own additions that this client does not send.
  add("Accept:");
  // "Name:" with no value removes libcurl's default header; without Expect a POST body goes out
  // without waiting for a 100 Continue answer.
  add("Expect:");
  return Slist(list);
}

}  // namespace

ProxySetting proxyFromEnvironment(const std::string& scheme) {
  ProxySetting s;
  // Any scheme other than http and https gets no proxy.
  if (scheme == "https") s.proxy = firstEnv("HTTPS_PROXY", "https_proxy");
  if (scheme == "http") s.proxy = firstEnv("HTTP_PROXY", "http_proxy");
  const std::string noProxy = firstEnv("NO_PROXY", "no_proxy");
  std::string_view rest = noProxy;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    // A "*" entry anywhere in the list clears the proxy, as the existing note says.
    if (trim(rest.substr(0, comma)) == "*") s.proxy.clear();  // every host goes direct
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  s.noProxy = noProxy.empty() ? "" : noProxy + ",";
  s.noProxy += "localhost,127.0.0.0/8,::1";
  return s;
}

Outcome perform(const Client& client, const Request& request, AnswerSink& sink) {
  globalInit();
  Outcome out;
  Easy easy(curl_easy_init());
  if (!easy) {
    out.err = failure(request.method, request.url, "cannot start an HTTP transfer");
    return out;
  }
  CURL* h = easy.get();
  // One deadline for the whole exchange, redirects included; with timeout 0 it is computed but
  // never used.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(client.timeout);

  // Working copies, because redirects change method, URL, payload, headers and host.
  std::string method = request.method;
  std::string url = request.url;
  std::string payload = request.payload;
  auto headers = request.headers;
  auto host = request.host;
  // The original host decides whether later redirects keep the Authorization header.
  const std::string firstHost = parseUrl(url).host;

  for (int redirects = 0;;) {
    UrlParts parts = parseUrl(url);
    if (parts.err) {
      out.err = failure(method, url, parts.err.message());
      return out;
    }
    // The reset also clears callbacks and the error buffer, which is why every option below is set
    // again each pass; errorText is fresh per pass.
    curl_easy_reset(h);  // options only: open connections stay for the next round trip
    char errorText[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed below

    if (method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      // An explicit size lets payloads holding NUL bytes go out whole; payload outlives the
      // transfer since it is declared outside the loop.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
      // PUT keeps the POST body handling and only changes the method word.
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    Slist list = headerList(headers, host);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    // With the offer, libcurl sends Accept-Encoding gzip and decodes the body; without it,
    // decoding is turned off too.
    if (request.offerGzip) {
      curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    } else {
      curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    }

    const ProxySetting proxy = proxyFromEnvironment(parts.scheme);
    // An empty proxy string means a direct connection and also stops libcurl from reading the
    // proxy variables itself.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.noProxy.c_str());
    // The proxy's own CONNECT answer is kept out of onHeader, which then sees only the server's
    // heads.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    applyTLS(h, client);

    if (client.timeout > 0) {
      // Rounded up so a remainder of 0.4 ms becomes 1 ms instead of 0, which libcurl would take as
      // no limit; a 5 s timeout with 4.2 s spent leaves 800 ms for the next hop.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        out.err = failure(method, url, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
        return out;
      }
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    if (client.lowSpeedSeconds > 0) {
      // The download sets 1 byte per second over 60 seconds; the exchange leaves both at 0.
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, client.lowSpeedBytes);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, client.lowSpeedSeconds);
    }

    Hop hop;
    hop.sink = &sink;
    hop.gzipOffered = request.offerGzip;
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);

    CURLcode rc = curl_easy_perform(h);

    // Checked before rc, because onBody aborts a redirect's transfer with a write error, so rc is
    // expected to be a failure here.
    if (hop.redirect) {
      const std::string location = hop.headers["Location"].front();
      // redirects counts those already followed: after ten, the next one fails.
      if (redirects >= kMaxRedirects) {
        out.err = failure(method, url, "stopped after " + std::to_string(kMaxRedirects) + " redirects");
        return out;
      }
      char* next = nullptr;
      std::string nextUrl;
      // libcurl works out the redirect target even with following off; the fallback covers
      // transfers that ended before it did.
      if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
        nextUrl = next;
      } else {
        nextUrl = resolveLocation(url, location);  // the transfer ended before libcurl worked it out
      }
      if (nextUrl.empty()) {
        out.err = failure(method, url, "failed to follow the redirect to " + utils::quote(location));
        return out;
      }
      ++redirects;
      url = nextUrl;
      // 301, 302 and 303 continue as a GET without payload, so a PUT answered by 303 becomes a
      // GET; 307 and 308 keep both.
      if (hop.status == 301 || hop.status == 302 || hop.status == 303) {
        if (method != "GET") method = "GET";
        payload.clear();
      }
      host.reset();  // the Host line follows the new URL
      // Compared with the first host, not the previous one: once dropped, Authorization stays
      // dropped even if a later hop returns to the original host. Ports are not compared.
      if (parseUrl(url).host != firstHost) {
        std::erase_if(headers, [](const auto& hv) { return hv.first == "Authorization"; });
      }
      continue;
    }

    out.headArrived = hop.handed;
    out.stopped = hop.stopped;
    // A stop the sink asked for is no failure; libcurl's detailed error text is preferred over its
    // generic one.
    if (rc != CURLE_OK && !hop.stopped) {
      out.err = failure(method, url, errorText[0] ? errorText : curl_easy_strerror(rc));
    } else if (!hop.handed && !hop.stopped) {
      // A transfer that ended without error but never produced a final head, for instance a head
      // cut short.
      out.err = failure(method, url, "no answer");
    }
    return out;
  }
}

}  // namespace output
