// GetConfig against the bundled local server: what goes out on the wire and
// how answers, redirects and the time limit are treated.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <map>
#include <memory>
#include <string>

#include "output/http.hpp"
#include "support/local_services.hpp"
#include "support/log_capture.hpp"

namespace {

using testsupport::header;
using testsupport::headerLines;
using testsupport::json;
using testsupport::Server;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

output::HTTP record(const std::string& url, std::map<std::string, std::string> headers = {}) {
  output::HTTP h;
  h.URL = url;
  if (!headers.empty()) h.Headers = std::make_shared<std::map<std::string, std::string>>(std::move(headers));
  return h;
}

output::HTTP::Answer exchange(output::HTTP& h, std::string_view payload) {
  utils::Error err = h.Connect();
  EXPECT_FALSE(err) << err.message();
  return h.GetConfig(payload);
}

class Exchange : public testing::Test {
 protected:
  void SetUp() override { env.clearProxies(); }
  testsupport::Environment env;
};

TEST_F(Exchange, DefaultRequestCarriesExactlyTheBuiltInHeaders) {
  Server s(json::array({{{"method", "POST"}, {"path", "/info"}, {"responses", {{{"json", {{"ok", 1}}}}}}}}));
  auto h = record(s.url("/info"));
  auto a = exchange(h, R"({"os":"darwin"})");
  EXPECT_FALSE(a.err) << a.err.message();
  EXPECT_EQ(a.body, R"({"ok": 1})");
  EXPECT_THAT(a.headers["Content-Type"], ElementsAre("application/json"));

  auto reqs = s.requestsTo("/info");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["body"], R"({"os":"darwin"})");
  EXPECT_THAT(headerLines(reqs[0]),
              UnorderedElementsAre("Host: 127.0.0.1:" + std::to_string(s.port()), "User-Agent: norvanti/",
                                   "Content-Type: text/plain; charset=utf-8", "Content-Length: 15",
                                   "Accept-Encoding: gzip"));
}

TEST_F(Exchange, CredentialsAndGzipLabel) {
  Server s(json::array({{{"method", "PUT"}, {"path", "/p"}, {"responses", {json::object()}}}}));
  auto h = record(s.url("/p"));
  h.Method = "put";
  h.Username = "admin";
  h.Password = "s3cr:et";
  h.ContentEncoding = "gzip";
  auto a = exchange(h, "plain text");
  EXPECT_FALSE(a.err) << a.err.message();
  auto reqs = s.requestsTo("/p");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "PUT");
  EXPECT_EQ(header(reqs[0], "Authorization"), "Basic YWRtaW46czNjcjpldA==");
  EXPECT_EQ(header(reqs[0], "Content-Encoding"), "gzip");
  EXPECT_EQ(reqs[0]["body"], "plain text") << "the label does not compress the payload";

  h.ContentEncoding = "GZIP";  // only the exact word labels the request
  h.Password.clear();
  h.GetConfig("x");
  reqs = s.requestsTo("/p");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(header(reqs[1], "Content-Encoding"), "<absent>");
  EXPECT_EQ(header(reqs[1], "Authorization"), "Basic YWRtaW46");
}

TEST_F(Exchange, ConfiguredHeadersGoOutUnderCanonicalNamesAndOverrideBuiltIns) {
  Server s(json::array({{{"method", "POST"}, {"path", "/h"}, {"responses", {json::object()}}}}));
  auto h = record(s.url("/h"), {{"content-type", "application/json"},
                                {"app-acc", "5"},
                                {"siteId", "7"},
                                {"User-Agent", "custom/2"},
                                {"authorization", "Bearer t"},
                                {"x_raw-Name", "kept"}});
  h.Username = "u";
  auto a = exchange(h, "{}");
  EXPECT_FALSE(a.err) << a.err.message();
  auto reqs = s.requestsTo("/h");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_THAT(headerLines(reqs[0]),
              UnorderedElementsAre("Host: 127.0.0.1:" + std::to_string(s.port()), "User-Agent: custom/2",
                                   "Content-Type: application/json", "Content-Length: 2", "Accept-Encoding: gzip",
                                   "App-Acc: 5", "Siteid: 7", "Authorization: Bearer t", "x_raw-Name: kept"));
}

TEST_F(Exchange, NamesDifferingInCaseBecomeOneHeader) {
  Server s(json::array({{{"method", "POST"}, {"path", "/d"}, {"responses", {json::object()}}}}));
  auto h = record(s.url("/d"), {{"X-Dup", "a"}, {"x-dup", "b"}});
  exchange(h, "");
  auto reqs = s.requestsTo("/d");
  ASSERT_EQ(reqs.size(), 1u);
  int count = 0;
  for (auto& line : headerLines(reqs[0])) count += line.rfind("X-Dup: ", 0) == 0;
  EXPECT_EQ(count, 1);
}

TEST_F(Exchange, HeaderValueWithLineBreakIsRefusedBeforeSending) {
  Server s(json::array());
  auto h = record(s.url("/inject"), {{"app-acc", "1\r\nX-Evil: 1"}});
  auto a = exchange(h, "");
  EXPECT_TRUE(a.err);
  EXPECT_THAT(a.err.message(), testing::HasSubstr("invalid header field value for \"app-acc\""));
  EXPECT_TRUE(s.requests().empty());
}

TEST_F(Exchange, HostHeaderSetsTheHostLineOnlyWhileTLSChecksTheURLsHost) {
  Server s(json::array({{{"method", "POST"}, {"path", "/host"}, {"responses", {json::object()}}}}), testsupport::overHttps());
  // The certificate names 127.0.0.1, not the Host value: the exchange only
  // succeeds when verification uses the URL's host.
  auto h = record(s.url("/host"), {{"host", "rmm.elsewhere.example"}});
  h.TLSCA = testsupport::pki().ca;
  auto a = exchange(h, "x");
  EXPECT_FALSE(a.err) << a.err.message();
  auto reqs = s.requestsTo("/host");
  ASSERT_EQ(reqs.size(), 1u);
  int hosts = 0;
  for (auto& line : headerLines(reqs[0])) hosts += line.rfind("Host: ", 0) == 0;
  EXPECT_EQ(hosts, 1);
  EXPECT_EQ(header(reqs[0], "Host"), "rmm.elsewhere.example");
}

TEST_F(Exchange, EmptyPayloadIsSentWithLengthZero) {
  for (std::string method : {"POST", "PUT"}) {
    Server s(json::array({{{"method", method}, {"path", "/e"}, {"responses", {json::object()}}}}));
    auto h = record(s.url("/e"));
    h.Method = method;
    auto a = exchange(h, "");
    EXPECT_FALSE(a.err) << a.err.message();
    auto reqs = s.requestsTo("/e");
    ASSERT_EQ(reqs.size(), 1u) << method;
    EXPECT_EQ(reqs[0]["method"], method);
    EXPECT_EQ(header(reqs[0], "Content-Length"), "0") << method;
    EXPECT_EQ(header(reqs[0], "Transfer-Encoding"), "<absent>");
  }
}

TEST_F(Exchange, GzipAnswerIsDecodedUnlessAcceptEncodingIsConfigured) {
  const std::string text = "{\"folderName\":\"norvanti\",\"pad\":\"" + std::string(300, 'z') + "\"}";
  Server s(json::array({{{"method", "POST"}, {"path", "/gz"}, {"responses", {{{"body", text}, {"gzip", true}}}}}}));

  auto h = record(s.url("/gz"));
  auto a = exchange(h, "");
  EXPECT_FALSE(a.err) << a.err.message();
  EXPECT_EQ(a.body, text);
  EXPECT_EQ(a.headers.count("Content-Encoding"), 0u);

  auto own = record(s.url("/gz"), {{"accept-encoding", "gzip, identity"}});
  a = exchange(own, "");
  EXPECT_FALSE(a.err) << a.err.message();
  ASSERT_GE(a.body.size(), 2u);
  EXPECT_EQ(a.body.substr(0, 2), "\x1f\x8b") << "the body comes as sent";
  EXPECT_THAT(a.headers["Content-Encoding"], ElementsAre("gzip"));

  auto reqs = s.requestsTo("/gz");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(header(reqs[0], "Accept-Encoding"), "gzip");
  EXPECT_EQ(header(reqs[1], "Accept-Encoding"), "gzip, identity");
}

TEST_F(Exchange, RedirectsChangeOrKeepMethodAndPayloadByStatus) {
  struct Case {
    int status;
    std::string method, nextMethod;
    bool bodyRepeated;
  };
  const Case cases[] = {{301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "PUT", "GET", false},
                        {307, "POST", "POST", true}, {308, "PUT", "PUT", true}};
  for (const auto& c : cases) {
    Server s(json::array({{{"method", c.method}, {"path", "/from"}, {"responses", {{{"status", c.status}, {"redirect", "/to?x=1"}}}}},
                          {{"method", c.nextMethod}, {"path", "/to"}, {"responses", {{{"body", "landed"}}}}}}));
    auto h = record(s.url("/from"), {{"app-acc", "5"}});
    h.Method = c.method;
    auto a = exchange(h, "payload!");
    EXPECT_FALSE(a.err) << c.status << " " << a.err.message();
    EXPECT_EQ(a.body, "landed") << c.status;
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 2u) << c.status;
    EXPECT_EQ(reqs[1]["method"], c.nextMethod) << c.status;
    EXPECT_EQ(reqs[1]["target"], "/to?x=1");
    EXPECT_EQ(reqs[1]["body"], c.bodyRepeated ? "payload!" : "") << c.status;
    EXPECT_EQ(header(reqs[1], "Content-Length"), c.bodyRepeated ? "8" : "<absent>") << c.status;
    EXPECT_EQ(header(reqs[1], "App-Acc"), "5") << "configured headers go along";
  }
}

json redirectChain(int n) {
  json routes = json::array();
  for (int i = 0; i < n; ++i)
    routes.push_back({{"method", i == 0 ? "POST" : "GET"}, {"path", "/r" + std::to_string(i)},
                      {"responses", {{{"redirect", "/r" + std::to_string(i + 1)}}}}});
  routes.push_back({{"method", "GET"}, {"path", "/r" + std::to_string(n)}, {"responses", {{{"body", "end"}}}}});
  return routes;
}

TEST_F(Exchange, TenRedirectsAreFollowedAndTheEleventhFails) {
  {
    Server s(redirectChain(10));
    auto h = record(s.url("/r0"));
    auto a = exchange(h, "");
    EXPECT_FALSE(a.err) << a.err.message();
    EXPECT_EQ(a.body, "end");
  }
  Server s(redirectChain(11));
  auto h = record(s.url("/r0"));
  auto a = exchange(h, "");
  ASSERT_TRUE(a.err);
  EXPECT_THAT(a.err.message(), testing::HasSubstr("stopped after 10 redirects"));
  EXPECT_TRUE(a.body.empty());
  EXPECT_TRUE(a.headers.empty());
  EXPECT_TRUE(s.requestsTo("/r11").empty());
}

TEST_F(Exchange, CredentialsStayOnTheOriginalHost) {
  Server s(json::array({{{"method", "POST"}, {"path", "/same"}, {"responses", {{{"status", 307}, {"redirect", "/next"}}}}},
                        {{"method", "POST"}, {"path", "/next"}, {"responses", {json::object()}}}}));
  // Host names, not servers, count: the second redirect goes to "localhost".
  auto h = record(s.url("/same"));
  h.Username = "u";
  h.Password = "p";
  EXPECT_FALSE(exchange(h, "").err);
  Server other(json::array({{{"method", "POST"}, {"path", "/away"}, {"responses", {{{"status", 307}, {"redirect", s.url("/next", "localhost")}}}}}}));
  auto away = record(other.url("/away"));
  away.Username = "u";
  away.Password = "p";
  EXPECT_FALSE(exchange(away, "").err);

  auto reqs = s.requestsTo("/next");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(header(reqs[0], "Authorization"), "Basic dTpw");
  EXPECT_EQ(header(reqs[1], "Authorization"), "<absent>");
  EXPECT_EQ(header(reqs[1], "User-Agent"), "norvanti/");
}

TEST_F(Exchange, StatusRules) {
  Server s(json::array(
      {{{"method", "POST"}, {"path", "/204"}, {"responses", {{{"status", 204}}}}},
       {{"method", "POST"}, {"path", "/401"}, {"responses", {{{"status", 401}, {"body", "denied"}, {"headers", {{"x-reason", "token"}}}}}}},
       {{"method", "POST"}, {"path", "/299"}, {"responses", {{{"status", 299}, {"body", "odd"}}}}},
       {{"method", "POST"}, {"path", "/302"}, {"responses", {{{"status", 302}, {"body", "nowhere"}}}}}}));
  auto h = record(s.url("/204"));
  auto a = exchange(h, "");
  EXPECT_FALSE(a.err) << a.err.message();
  EXPECT_EQ(a.body, "");

  h = record(s.url("/401"));
  a = exchange(h, "");
  EXPECT_EQ(a.err.message(), "when writing to [" + s.url("/401") + "] received status code: 401");
  EXPECT_EQ(a.body, "denied");
  EXPECT_THAT(a.headers["X-Reason"], ElementsAre("token"));

  h = record(s.url("/299"));
  a = exchange(h, "");
  EXPECT_FALSE(a.err);
  EXPECT_EQ(a.body, "odd");

  h = record(s.url("/302"));  // no Location: the redirect is the answer
  a = exchange(h, "");
  EXPECT_EQ(a.err.message(), "when writing to [" + s.url("/302") + "] received status code: 302");
  EXPECT_EQ(a.body, "nowhere");

  h = record(s.url("/unrouted"));
  a = exchange(h, "");
  EXPECT_EQ(a.err.message(), "when writing to [" + s.url("/unrouted") + "] received status code: 404");
  EXPECT_EQ(a.body, "404 page not found\n");
}

TEST_F(Exchange, TimeLimitBeforeTheHeadIsAnError) {
  Server s(json::array({{{"method", "POST"}, {"path", "/slow"}, {"responses", {{{"delay", 4}, {"body", "late"}}}}}}));
  auto h = record(s.url("/slow"));
  h.Timeout = output::kSecond;
  testsupport::Captured cap;
  auto a = exchange(h, "");
  EXPECT_TRUE(a.err);
  EXPECT_TRUE(a.body.empty());
  EXPECT_TRUE(a.headers.empty());
  EXPECT_TRUE(cap.logLines().empty());
}

TEST_F(Exchange, BodyCutOffByTheTimeLimitIsLoggedAndKept) {
  Server s(json::array({{{"method", "POST"}, {"path", "/stall"}, {"responses", {{{"body", "abcdefgh"}, {"stall_after", 3}}}}}}));
  auto h = record(s.url("/stall"));
  h.Timeout = output::kSecond;
  testsupport::Captured cap;
  auto a = exchange(h, "");
  EXPECT_FALSE(a.err) << a.err.message();
  EXPECT_EQ(a.body, "abc");
  auto lines = cap.logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::StartsWith("E! error while reading response body POST \"" + s.url("/stall") + "\": "));
}

TEST_F(Exchange, NoAnswerAndUnusableURLAreErrors) {
  Server s(json::array({{{"method", "POST"}, {"path", "/drop"}, {"responses", {{{"drop", true}}}}}}));
  for (std::string url : {s.url("/drop"), std::string("not a url"), std::string("ftp://127.0.0.1/x"),
                          std::string("http://127.0.0.1:1/closed")}) {
    auto h = record(url);
    auto a = exchange(h, "x");
    EXPECT_TRUE(a.err) << url;
    EXPECT_TRUE(a.body.empty());
    EXPECT_TRUE(a.headers.empty());
  }
}

}  // namespace
