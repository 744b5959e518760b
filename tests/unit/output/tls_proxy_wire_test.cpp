// The TLS parameters and the proxies from the environment, on the wire.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>

#include "output/http.hpp"
#include "support/local_services.hpp"

namespace {

using testsupport::json;
using testsupport::Proxy;
using testsupport::Server;
using testing::ElementsAre;
using testing::IsEmpty;

const json kRoute = json::array({{{"method", "POST"}, {"path", "/t"}, {"responses", {{{"body", "ok"}}}}}});

output::HTTP::Answer exchange(output::HTTP& h) {
  utils::Error err = h.Connect();
  EXPECT_FALSE(err) << err.message();
  if (err) return {{}, {}, err};
  return h.GetConfig("");
}

class TLS : public testing::Test {
 protected:
  void SetUp() override { env.clearProxies(); }
  testsupport::Environment env;
};

TEST_F(TLS, ServerIsVerifiedAgainstTheTrustedAuthorities) {
  Server s(kRoute, testsupport::overHttps());
  struct Case {
    std::string name;
    std::string ca;
    bool insecure;
    bool ok;
  };
  const Case cases[] = {
      {"default roots do not know the test CA", "", false, false},
      {"the endpoint's CA file", testsupport::pki().ca, false, true},
      {"another CA file replaces the roots", testsupport::otherPki().ca, false, false},
      {"verification switched off", "", true, true},
      {"verification off beats a wrong CA", testsupport::otherPki().ca, true, true},
  };
  for (const auto& c : cases) {
    output::HTTP h;
    h.URL = s.url("/t");
    h.TLSCA = c.ca;
    h.InsecureSkipVerify = c.insecure;
    auto a = exchange(h);
    EXPECT_EQ(!a.err, c.ok) << c.name << ": " << a.err.message();
    EXPECT_EQ(a.body, c.ok ? "ok" : "") << c.name;
  }
  EXPECT_EQ(s.requestsTo("/t").size(), 3u);
}

TEST_F(TLS, HostNameIsChecked) {
  Server s(kRoute, testsupport::overHttps());
  // The proxy leads "unnamed.test" to the server, whose certificate does not name it.
  Proxy proxy;
  env.set("HTTPS_PROXY", proxy.url());
  output::HTTP h;
  h.URL = s.url("/t", "unnamed.test");
  h.TLSCA = testsupport::pki().ca;
  EXPECT_TRUE(exchange(h).err);
  h.InsecureSkipVerify = true;
  EXPECT_FALSE(exchange(h).err);
  EXPECT_EQ(proxy.targets().size(), 2u);
}

TEST_F(TLS, ClientCertificateIsPresentedWhenAsked) {
  Server s(kRoute, testsupport::overHttps(true));
  output::HTTP without;
  without.URL = s.url("/t");
  without.TLSCA = testsupport::pki().ca;
  EXPECT_TRUE(exchange(without).err);

  output::HTTP with = without;
  with.TLSCert = testsupport::pki().clientCert;
  with.TLSKey = testsupport::pki().clientKey;
  auto a = exchange(with);
  EXPECT_FALSE(a.err) << a.err.message();
  EXPECT_EQ(a.body, "ok");
  EXPECT_EQ(s.requestsTo("/t").size(), 1u);
}

class Proxies : public testing::Test {
 protected:
  void SetUp() override { env.clearProxies(); }
  testsupport::Environment env;
  Proxy proxy;
};

TEST_F(Proxies, HttpsGoesThroughTheHttpsProxyWithATunnel) {
  for (std::string var : {"HTTPS_PROXY", "https_proxy"}) {
    testsupport::Environment scoped;
    scoped.set(var, proxy.url());
    scoped.set("HTTP_PROXY", "http://127.0.0.1:1");  // for http URLs only
    Server s(kRoute, testsupport::overHttps());
    output::HTTP h;
    h.URL = s.url("/t", "norvanti.test");
    h.TLSCA = testsupport::pki().ca;
    auto a = exchange(h);
    EXPECT_FALSE(a.err) << var << ": " << a.err.message();
    EXPECT_EQ(a.body, "ok");
    EXPECT_EQ(proxy.targets().back(), "norvanti.test:" + std::to_string(s.port())) << var;
    EXPECT_EQ(testsupport::header(s.requestsTo("/t").at(0), "Host"), "norvanti.test:" + std::to_string(s.port()));
  }
}

TEST_F(Proxies, HttpGoesThroughTheHttpProxy) {
  env.set("HTTP_PROXY", proxy.url());
  env.set("HTTPS_PROXY", "http://127.0.0.1:1");  // for https URLs only
  Server s(kRoute);
  output::HTTP h;
  h.URL = s.url("/t", "norvanti.test");
  auto a = exchange(h);
  EXPECT_FALSE(a.err) << a.err.message();
  EXPECT_EQ(a.body, "ok");
  EXPECT_THAT(proxy.targets(), ElementsAre(s.url("/t", "norvanti.test")));
}

TEST_F(Proxies, NoProxyAndTheLocalHostGoDirect) {
  env.set("HTTPS_PROXY", proxy.url());
  Server s(kRoute, testsupport::overHttps());
  for (std::string host : {"127.0.0.1", "localhost"}) {
    output::HTTP h;
    h.URL = s.url("/t", host);
    h.TLSCA = testsupport::pki().ca;
    auto a = exchange(h);
    EXPECT_FALSE(a.err) << host << ": " << a.err.message();
  }
  EXPECT_EQ(s.requestsTo("/t").size(), 2u);

  // Listed hosts go direct: "norvanti.test" has no address of its own, so the
  // direct attempt fails where the proxy would have reached the server.
  for (std::string list : {"norvanti.test", "example.org, .test", "*"}) {
    testsupport::Environment scoped;
    scoped.set("no_proxy", list);
    output::HTTP h;
    h.URL = s.url("/t", "norvanti.test");
    h.TLSCA = testsupport::pki().ca;
    h.Timeout = 10 * output::kSecond;
    EXPECT_TRUE(exchange(h).err) << list;
  }
  EXPECT_THAT(proxy.targets(), IsEmpty());
  EXPECT_EQ(s.requestsTo("/t").size(), 2u);

  testsupport::Environment scoped;
  scoped.set("NO_PROXY", "example.org");  // not this host
  output::HTTP h;
  h.URL = s.url("/t", "norvanti.test");
  h.TLSCA = testsupport::pki().ca;
  EXPECT_FALSE(exchange(h).err);
  EXPECT_EQ(proxy.targets().size(), 1u);
}

}  // namespace
