/*
 * Tests the uninstaller configuration loader and the endpoint discovery built on it.
 * GetUninstallerConfiguration parses TOML text named by kName into a Config with three endpoint
 * records, tenant details and optional global TLS settings. On failure it returns an error and
 * logs which table failed. GetHTTPConf turns one record into an output::HTTP with identity
 * headers. decodeAllUrl extracts the "rmmUrl" object from a discovery answer, and ReloadURL
 * applies one member of that object to a record. checkAndReload combines these: it posts to the
 * agent-properties endpoint of a local test server, retries up to three times, and rewrites the
 * other records' URLs; testsupport::Captured collects the log lines each test checks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/loader.hpp"
#include "config/uninstaller_config.hpp"
#include "utils/json_decode.hpp"
#include "support/local_services.hpp"
#include "support/log_capture.hpp"

namespace {

using Headers = std::map<std::string, std::string>;
// File name passed to every load; it is the name that appears in the error messages the
// LoadingErrors cases expect.
constexpr const char* kName = "localnorvanticache.conf";

// Reads the shipped data/embconf.toml from the source tree and puts rmmUrl in place of every
// RMM_URL placeholder, so tests can point the agent-properties endpoint at any server.
std::string builtInTemplate(const std::string& rmmUrl) {
  std::ifstream in(std::string(NORVANTI_SOURCE_DIR) + "/data/embconf.toml", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // find restarts from the beginning on each pass, and 7 is the length of "RMM_URL", so exactly
  // the placeholder is replaced.
  for (size_t at; (at = text.find("RMM_URL")) != std::string::npos;) text.replace(at, 7, rmmUrl);
  return text;
}

// With the shipped template, installer settings stay unset while tenant details and the global TLS
// block are present, and the global certificate path is read as written.
TEST(UninstallerConfiguration, BuiltInTemplateGivesTheThreeEndpoints) {
  auto [err, cfg] = config::GetUninstallerConfiguration(kName, builtInTemplate("https://rmm.example"));
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(cfg);
  EXPECT_FALSE(cfg->InstallerConfig);
  ASSERT_TRUE(cfg->TenentInfo);
  ASSERT_TRUE(cfg->ClientTls);
  EXPECT_EQ(cfg->ClientTls->TLSCert, "../conf/cert/norvanticer.pem");

  // Pairs each endpoint record with the URL, endpoint name and certificate it should have after
  // loading.
  struct Want {
    std::shared_ptr<config::ConnectProp> rec;
    std::string url, endpoint, tlsCert;
  };
  const std::vector<Want> wants = {
      {cfg->UninstallConfig, std::string(config::kDefaultEndpointURL), "uninstallConfig", ""},
      {cfg->PasswordCheck, std::string(config::kDefaultEndpointURL), "verifyUninstallPassword", ""},
      // Only the https endpoint takes over the global TLS settings.
      {cfg->AgentPropertiesConfig, "https://rmm.example/rmm-web/rmmagent/agentproperties", "NONE",
       "../conf/cert/norvanticer.pem"},
  };
  // Every record from the template shares the same method, a thirty-second timeout in
  // output::kSecond units, and a header table holding only the JSON content type.
  for (const auto& w : wants) {
    ASSERT_TRUE(w.rec);
    EXPECT_EQ(w.rec->URL, w.url);
    EXPECT_EQ(w.rec->URL_ENDPOINT, w.endpoint);
    EXPECT_EQ(w.rec->Method, "POST");
    EXPECT_EQ(w.rec->Timeout, 30 * output::kSecond);
    EXPECT_EQ(w.rec->TLSCert, w.tlsCert);
    ASSERT_TRUE(w.rec->Headers);
    EXPECT_EQ(*w.rec->Headers, (Headers{{"Content-Type", "application/json"}}));
  }
}

// Each kind of bad text yields no Config. A syntax error or a bad table body gets the "Error
// parsing" prefix followed by the reader's message. A scalar where a table belongs gets the fixed
// "invalid configuration" text. Only table-body failures write a log line, which names the table.
TEST(UninstallerConfiguration, LoadingErrors) {
  struct Case {
    std::string text;
    // Compared with the whole error message, or only with its start when prefix is set.
    std::string error;    // exact, or the beginning when `prefix`
    bool prefix;
    std::string logLine;  // exact log line, or the beginning when `prefix`; empty: none
  };
  // Cases in order: an unclosed table header; scalars in place of the uninstallInfo and
  // global_client_tls tables; an unknown key in pswdCheck; a number for method; a number for
  // headers; and an unknown TLS key.
  const std::vector<Case> cases = {
      {"[uninstallInfo\n", "Error parsing localnorvanticache.conf, ", true, ""},
      {"uninstallInfo = \"x\"\n", "localnorvanticache.conf: invalid configuration", false, ""},
      {"global_client_tls = 5\n", "localnorvanticache.conf: invalid configuration", false, ""},
      {"[agentUrl]\n[pswdCheck]\nurlEndpoint = \"v\"\nsurplus = 1\n", "Error parsing localnorvanticache.conf, ", true,
       "E! [uninstaller] Could not parse [pswdCheck] config"},
      {"[uninstallInfo]\ntimeout = \"30s\"\nmethod = 5\n", "Error parsing localnorvanticache.conf, ", true,
       "E! [uninstaller] Could not parse [uninstallInfo] config"},
      {"[agentUrl]\nheaders = 3\n", "Error parsing localnorvanticache.conf, ", true,
       "E! [uninstaller] Could not parse [agentUrl] config"},
      {"[global_client_tls]\ntls_nothing = \"x\"\n", "Error parsing localnorvanticache.conf, ", true,
       "E! [uninstaller] Could not parse [global_client_tls] config  "},
  };
  for (const auto& c : cases) {
    // A fresh capture per case, so each case sees only its own log lines.
    testsupport::Captured cap;
    auto [err, cfg] = config::GetUninstallerConfiguration(kName, c.text);
    auto log = cap.logLines();
    EXPECT_FALSE(cfg) << c.text;
    if (c.prefix) {
      // rfind(x, 0) == 0 is a starts-with test; rfind searches only at position 0.
      EXPECT_EQ(err.message().rfind(c.error, 0), 0u) << c.text << " -> " << err.message();
      // Something must follow the fixed prefix, otherwise the reader's message would be missing.
      EXPECT_GT(err.message().size(), c.error.size()) << "the reader's error is appended";
    } else {
      EXPECT_EQ(err.message(), c.error);
    }
    if (c.logLine.empty()) {
      EXPECT_TRUE(log.empty()) << c.text;
    } else {
      ASSERT_EQ(log.size(), 1u) << c.text;
      // A trailing blank in the expected line marks the TLS case, whose log line is checked by
      // prefix, by its last character and by its content.
      if (c.logLine.back() == ' ') {
        // The TLS line carries the error and ends with one more blank.
        EXPECT_EQ(log[0].rfind(c.logLine, 0), 0u) << log[0];
        EXPECT_EQ(log[0].back(), ' ');
        // Cutting the fixed "Error parsing ..., " prefix off the returned error leaves the
        // reader's message, and that message must also appear inside the log line.
        EXPECT_NE(log[0].find(err.message().substr(std::string("Error parsing localnorvanticache.conf, ").size())),
                  std::string::npos);
      } else {
        EXPECT_EQ(log[0], c.logLine);
      }
    }
  }
}

// A text with only an uninstallInfo table leaves ClientTls unset. The other two records keep the
// built-in defaults: kDefaultEndpointURL, a 300-second timeout and no header table. Compare the 30
// seconds and the header table that the shipped template sets.
TEST(UninstallerConfiguration, AbsentTablesKeepTheDefaults) {
  auto [err, cfg] = config::GetUninstallerConfiguration(kName, "[uninstallInfo]\nurlEndpoint = \"u\"\n");
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(cfg->ClientTls);
  EXPECT_EQ(cfg->UninstallConfig->URL_ENDPOINT, "u");
  for (const auto& rec : {cfg->PasswordCheck, cfg->AgentPropertiesConfig}) {
    EXPECT_EQ(rec->URL, config::kDefaultEndpointURL);
    EXPECT_EQ(rec->Timeout, 300 * output::kSecond);
    EXPECT_FALSE(rec->Headers);
  }
}

// Identity headers are added by GetHTTPConf only where missing. app-acc is always added, even for
// tenant 0 (case two). asset-id and asset-token are left out when the asset is 0 or the key is
// empty (cases two and four). Negative ids are written with their sign. Content-Type JSON is added
// to an empty table (case two). A record without a table gets a new map that is not stored back
// into the record (case three).
TEST(GetHTTPConf, IdentityHeaders) {
  struct Case {
    int64_t tenent, asset;
    std::string key;
    bool endpointHasTable;
    Headers configured;
    Headers want;
  };
  const std::vector<Case> cases = {
      {42, 7, "tok", true, {{"Content-Type", "application/json"}},
       {{"Content-Type", "application/json"}, {"app-acc", "42"}, {"asset-id", "7"}, {"asset-token", "tok"}}},
      {0, 0, "", true, {}, {{"Content-Type", "application/json"}, {"app-acc", "0"}}},
      {-5, -9, "k", false, {},
       {{"Content-Type", "application/json"}, {"app-acc", "-5"}, {"asset-id", "-9"}, {"asset-token", "k"}}},
      // Configured headers keep their values; names are compared exactly.
      {42, 0, "", true, {{"app-acc", "999"}, {"Content-Type", "text/xml"}, {"ASSET-ID", "x"}},
       {{"app-acc", "999"}, {"Content-Type", "text/xml"}, {"ASSET-ID", "x"}}},
  };
  for (const auto& c : cases) {
    config::Config cfg;
    // Every copied field gets a value unlike its default, so a field that was not carried over
    // would show up.
    auto ep = config::newConnectProp();
    ep->URL = "https://h/x";
    ep->URL_ENDPOINT = "ep";
    ep->Timeout = 30 * output::kSecond;
    ep->Method = "PUT";
    ep->Username = "user";
    ep->Password = "secret";
    ep->TLSCA = "ca.pem";
    ep->SSLKey = "k.pem";
    ep->InsecureSkipVerify = true;
    if (c.endpointHasTable) ep->Headers = std::make_shared<Headers>(c.configured);

    // The headers are built from the record, the tenant id, the asset id and the key, in that
    // order of arguments.
    output::HTTP http = cfg.GetHTTPConf(*ep, c.tenent, c.asset, c.key);
    ASSERT_TRUE(http.Headers);
    EXPECT_EQ(*http.Headers, c.want);
    // With a table present, the returned pointer is the record's own map, so the added identity
    // headers now live in the endpoint record too.
    if (c.endpointHasTable) {
      EXPECT_EQ(http.Headers, ep->Headers) << "the endpoint's own table is shared";
    } else {
      EXPECT_FALSE(ep->Headers);
    }
    EXPECT_EQ(http.URL, "https://h/x");
    EXPECT_EQ(http.URL_ENDPOINT, "ep");
    EXPECT_EQ(http.Timeout, 30 * output::kSecond);
    EXPECT_EQ(http.Method, "PUT");
    EXPECT_EQ(http.TLSCA, "ca.pem");
    EXPECT_EQ(http.SSLKey, "k.pem");
    EXPECT_TRUE(http.InsecureSkipVerify);
    // Credentials are the only fields not carried over to the HTTP settings.
    EXPECT_EQ(http.Username, "");
    EXPECT_EQ(http.Password, "");
  }
}

// ReloadURL looks up the record's URL_ENDPOINT as a member of the rmmUrl object and takes its
// "url" string. The endpoint name "NONE" is never looked up. An empty name is an ordinary member.
// Lookup is case-sensitive, so a differently cased name logs "Endpoint value is empty". Each
// unusable value leaves URL as it was, and the log names the JSON type; a null or empty "url"
// leaves URL unchanged without logging.
TEST(ReloadURL, EachKindOfEndpointMember) {
  struct Case {
    std::string endpoint;  // URL_ENDPOINT
    std::string rmmUrl;    // JSON
    std::string url;       // URL afterwards
    std::vector<std::string> log;
  };
  const std::string before = "http://before";
  const std::vector<Case> cases = {
      {"uninstallConfig", R"({"uninstallConfig":{"url":"https://u1"}})", "https://u1", {}},
      {"NONE", R"({"NONE":{"url":"https://n"}})", before, {}},
      {"", R"({"":{"url":"https://empty-name"}})", "https://empty-name", {}},
      {"verifyUninstallPassword", R"({"VerifyUninstallPassword":{"url":"https://v"}})", before,
       {"E! [uninstaller] Endpoint value is empty: verifyUninstallPassword"}},
      {"e", R"({"e":null})", before, {"E! [uninstaller] URL is empty!!"}},
      {"e", R"({"e":"https://s"})", before, {"E! [uninstaller] URL - unmatched type-  string"}},
      {"e", R"({"e":12})", before, {"E! [uninstaller] URL - unmatched type-  number"}},
      {"e", R"({"e":true})", before, {"E! [uninstaller] URL - unmatched type-  boolean"}},
      {"e", R"({"e":[{"url":"https://a"}]})", before, {"E! [uninstaller] URL - unmatched type-  array"}},
      {"e", R"({"e":{"URL":"https://a"}})", before, {"E! [uninstaller] [uninstaller] url doesn't exist!!"}},
      {"e", R"({"e":{"url":null}})", before, {}},
      {"e", R"({"e":{"url":""}})", before, {}},
      {"e", R"({"e":{"url":3}})", before, {"E! [uninstaller] [uninstaller] urlVal is not of string type number"}},
      {"e", R"({"e":{"url":false}})", before, {"E! [uninstaller] [uninstaller] urlVal is not of string type boolean"}},
      {"e", R"({"e":{"url":[]}})", before, {"E! [uninstaller] [uninstaller] urlVal is not of string type array"}},
      {"e", R"({"e":{"url":{}}})", before, {"E! [uninstaller] [uninstaller] urlVal is not of string type object"}},
  };
  // Each case starts from the same old URL, so an unchanged URL equals `before`.
  for (const auto& c : cases) {
    config::ConnectProp rec;
    rec.URL = before;
    rec.URL_ENDPOINT = c.endpoint;
    auto rmm = nlohmann::json::parse(c.rmmUrl);
    testsupport::Captured cap;
    rec.ReloadURL(&rmm);
    EXPECT_EQ(rec.URL, c.url) << c.rmmUrl;
    EXPECT_EQ(cap.logLines(), c.log) << c.rmmUrl;
  }
  // A null object pointer is accepted and changes nothing, and getUrlString of null yields an
  // empty string.
  config::ConnectProp rec;
  rec.URL = before;
  rec.ReloadURL(nullptr);
  EXPECT_EQ(rec.URL, before);
  EXPECT_EQ(config::getUrlString(nullptr), "");
}

// decodeAllUrl finds the rmmUrl member without regard to letter case, ignores other members and
// does not inspect the values inside rmmUrl. When both "RmmUrl" and "rmmUrl" appear, the result
// comes from "rmmUrl". A null or absent member, or a null body, gives a null Rmm without error. A
// string or array member, a non-object body, an empty body or malformed text gives an error, and
// Rmm stays null.
TEST(DecodeAllUrl, MemberNameAndKinds) {
  struct Case {
    std::string body;
    std::string rmm;  // JSON dump of Rmm
    bool error;
  };
  const std::vector<Case> cases = {
      {R"({"rmmUrl":{"a":{"url":"x"}},"other":5})", R"({"a":{"url":"x"}})", false},
      {R"({"RMMURL":{"a":1}})", R"({"a":1})", false},
      {R"({"RmmUrl":{"b":1},"rmmUrl":{"a":1}})", R"({"a":1})", false},
      {R"({"rmmUrl":null})", "null", false},
      {R"({})", "null", false},
      {"null", "null", false},
      {R"({"rmmUrl":"x"})", "null", true},
      {R"({"rmmUrl":[]})", "null", true},
      {R"([1])", "null", true},
      {"", "null", true},
      {"{not json", "null", true},
  };
  for (const auto& c : cases) {
    auto [all, err] = config::decodeAllUrl(c.body);
    EXPECT_EQ(all.Rmm.dump(), c.rmm) << c.body;
    EXPECT_EQ(static_cast<bool>(err), c.error) << c.body << ": " << err.message();
  }
}

// An answer nested deeper than the decoder's limit fails to decode instead
// of exhausting the stack while its "rmmUrl" object is copied (found by
// the fuzz target: 10000 levels crashed it); the limit itself decodes.
TEST(DecodeAllUrl, DeepNestingIsRefused) {
  // Builds rmmUrl.uninstallConfig holding `levels` nested empty arrays inside the two enclosing
  // objects.
  const auto nested = [](int levels) {
    return R"({"rmmUrl":{"uninstallConfig":)" + std::string(levels, '[') + std::string(levels, ']') + "}}";
  };
  // Far past the limit the decode stops with the depth error rather than failing in some other
  // way, and Rmm stays null.
  auto [deep, deepErr] = config::decodeAllUrl(nested(100000));
  EXPECT_EQ(deepErr.message(), "json: exceeded max depth");
  EXPECT_TRUE(deep.Rmm.is_null());
  // Two levels for the outer objects, the rest arrays.
  auto [limit, limitErr] = config::decodeAllUrl(nested(utils::json::kMaxDepth - 2));
  EXPECT_FALSE(limitErr) << limitErr.message();
  EXPECT_TRUE(limit.Rmm.is_object());
  // One array more than the limit case, that is kMaxDepth plus one levels in total, is refused
  // with the same message.
  auto [over, overErr] = config::decodeAllUrl(nested(utils::json::kMaxDepth - 1));
  EXPECT_EQ(overErr.message(), "json: exceeded max depth");
}

// Endpoint discovery against the local server.
class Discovery : public ::testing::Test {
 protected:
  // Loads the shipped template pointed at this server's base URL. It then sets the tenant, asset
  // and key values that the discovery request must carry as headers.
  std::shared_ptr<config::Config> load(const testsupport::Server& server) {
    auto [err, cfg] = config::GetUninstallerConfiguration(kName, builtInTemplate(server.url("")));
    EXPECT_FALSE(err) << err.message();
    cfg->TenentInfo->TenentId = 1001;
    cfg->TenentInfo->AssetId = 2002;
    cfg->TenentInfo->SecKey = "token-3003";
    return cfg;
  }
  // One POST route on the agent-properties path. Successive requests take successive entries of
  // `responses`; in the cases below, a one-entry list answers every attempt.
  static nlohmann::json route(std::vector<nlohmann::json> responses) {
    return nlohmann::json::array(
        {{{"method", "POST"}, {"path", "/rmm-web/rmmagent/agentproperties"}, {"responses", responses}}});
  }
  // Wait handed to checkAndReload in every Discovery test.
  static constexpr std::chrono::milliseconds kWait{20};
};

// One answer naming both endpoints rewrites their URLs and logs nothing. The agent-properties
// record keeps its URL because its endpoint name is NONE.
TEST_F(Discovery, OneAnswerReloadsTheEndpoints) {
  testsupport::Server server(route({{{"json",
                                             {{"rmmUrl",
                                               {{"uninstallConfig", {{"url", "https://u1/policy"}}},
                                                {"verifyUninstallPassword", {{"url", "https://u2/verify"}}}}}}}}}));
  auto cfg = load(server);
  const std::string agentUrl = cfg->AgentPropertiesConfig->URL;
  testsupport::Captured cap;
  config::checkAndReload(*cfg, kWait);
  EXPECT_EQ(cap.logLines(), std::vector<std::string>{});
  EXPECT_EQ(cfg->UninstallConfig->URL, "https://u1/policy");
  EXPECT_EQ(cfg->PasswordCheck->URL, "https://u2/verify");
  EXPECT_EQ(cfg->AgentPropertiesConfig->URL, agentUrl);

  // Exactly one POST is sent, with an empty body. Its identity headers carry the TenentId, AssetId
  // and SecKey values set in load, alongside the JSON content type.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["body"], "");
  EXPECT_EQ(testsupport::header(r, "Content-Length"), "0");
  EXPECT_EQ(testsupport::header(r, "App-Acc"), "1001");
  EXPECT_EQ(testsupport::header(r, "Asset-Id"), "2002");
  EXPECT_EQ(testsupport::header(r, "Asset-Token"), "token-3003");
  EXPECT_EQ(testsupport::header(r, "Content-Type"), "application/json");
}

// A member missing from an otherwise good answer is logged once and that record keeps
// kDefaultEndpointURL. This does not count as a failed attempt, so only one request is made.
TEST_F(Discovery, MissingEndpointIsLoggedWithoutRetry) {
  testsupport::Server server(
      route({{{"json", {{"rmmUrl", {{"uninstallConfig", {{"url", "https://u1/policy"}}}}}}}}}));
  auto cfg = load(server);
  testsupport::Captured cap;
  config::checkAndReload(*cfg, kWait);
  EXPECT_EQ(cap.logLines(), std::vector<std::string>{"E! [uninstaller] Endpoint value is empty: verifyUninstallPassword"});
  EXPECT_EQ(cfg->UninstallConfig->URL, "https://u1/policy");
  EXPECT_EQ(cfg->PasswordCheck->URL, config::kDefaultEndpointURL);
  EXPECT_EQ(server.requests().size(), 1u);
}

// An empty object, a null rmmUrl and a 500 status each fail all three attempts: three per-attempt
// log lines, then "Max count reached", with URLs left at the fallback. A non-JSON body logs an
// Unmarshal line and "rmm url is empty"; the second answer then succeeds, so two requests are
// made.
TEST_F(Discovery, FailedAttemptsAreRetriedThreeTimes) {
  struct Case {
    std::vector<nlohmann::json> responses;
    std::vector<std::string> log;
    size_t requests;
    std::string policyUrl;
  };
  const std::string fallback(config::kDefaultEndpointURL);
  const std::vector<Case> cases = {
      {{{{"json", nlohmann::json::object()}}},
       {"E! [uninstaller] rmm url is empty!!", "E! [uninstaller] rmm url is empty!!",
        "E! [uninstaller] rmm url is empty!!", "E! [uninstaller] Max count reached : "},
       3, fallback},
      {{{{"json", {{"rmmUrl", nullptr}}}}},
       {"E! [uninstaller] rmm url is empty!!", "E! [uninstaller] rmm url is empty!!",
        "E! [uninstaller] rmm url is empty!!", "E! [uninstaller] Max count reached : "},
       3, fallback},
      {{{{"status", 500}, {"body", "busy"}}},
       {"E! [uninstaller] Getting URL's, so trying again!!", "E! [uninstaller] Getting URL's, so trying again!!",
        "E! [uninstaller] Getting URL's, so trying again!!", "E! [uninstaller] Max count reached : "},
       3, fallback},
      // A body that does not decode is logged and counts as an answer without "rmmUrl".
      {{{{"body", "<html>"}}, {{"json", {{"rmmUrl", {{"uninstallConfig", {{"url", "https://late"}}}}}}}}},
       {"", "E! [uninstaller] rmm url is empty!!", "E! [uninstaller] Endpoint value is empty: verifyUninstallPassword"},
       2, "https://late"},
  };
  for (const auto& c : cases) {
    testsupport::Server server(route(c.responses));
    auto cfg = load(server);
    testsupport::Captured cap;
    config::checkAndReload(*cfg, kWait);
    auto log = cap.logLines();
    // An empty first expected line marks the case whose first log line ends in the reader's own
    // decoding message.
    if (!c.log.empty() && c.log[0].empty()) {
      // The decoding error's own text is the reader's; check its beginning.
      ASSERT_EQ(log.size(), c.log.size());
      EXPECT_EQ(log[0].rfind("E! [uninstaller] Unmarshal : ", 0), 0u) << log[0];
      log.erase(log.begin());
      EXPECT_EQ(log, std::vector<std::string>(c.log.begin() + 1, c.log.end()));
    } else {
      EXPECT_EQ(log, c.log);
    }
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(cfg->UninstallConfig->URL, c.policyUrl);
  }
}

TEST_F(Discovery, UnreachableServer) {
  // Loading does not contact the server, so no error comes before checkAndReload. Every connection
  // attempt then fails and logs the retry line, followed by the max-count line after the third.
  auto [err, cfg] = config::GetUninstallerConfiguration(kName, builtInTemplate("http://127.0.0.1:9"));
  ASSERT_FALSE(err);
  testsupport::Captured cap;
  config::checkAndReload(*cfg, kWait);
  EXPECT_EQ(cap.logLines(),
            (std::vector<std::string>{"E! [uninstaller] Getting URL's, so trying again!!",
                                      "E! [uninstaller] Getting URL's, so trying again!!",
                                      "E! [uninstaller] Getting URL's, so trying again!!",
                                      "E! [uninstaller] Max count reached : "}));
}

}  // namespace
