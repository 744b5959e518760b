/*
 * Tests the installer-side request helpers. installer::GetHTTPConf copies an endpoint record into
 * output::HTTP with app-acc and siteId headers. installer::GetUpdateJson builds the request body
 * from the kernel version, an optional agent version, and sw_vers -productVersion when no kernel
 * version is given. installer::GetInstallerInformation posts that body to a local test server,
 * decodes the answer into InstallerInfo and refuses unusable folder names. Log lines are read from
 * stderr through logLines.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "installer/installer_info.hpp"
#include "support/local_services.hpp"
#include "support/stand_ins.hpp"
#include "support/tls_settings.hpp"

namespace {

using testsupport::json;

constexpr const char* kPath = "/rmm-web/rmm/getInstallerInfoForRegAsset";
// Nanoseconds per second, the unit the Timeout fields are compared in.
constexpr int64_t kSec = 1'000'000'000;

// The log lines written while `f` runs, without their date and time.
template <typename F>
std::vector<std::string> logLines(F&& f) {
  testing::internal::CaptureStderr();
  f();
  std::istringstream in(testing::internal::GetCapturedStderr());
  std::vector<std::string> lines;
  // The first 20 characters hold the date and time; shorter lines are kept whole.
  for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 20 ? line.substr(20) : line);
  return lines;
}

// URL, timeout, method and TLS settings are copied; the endpoint name, credentials and content
// encoding are not. The tenant id is written with its minus sign. With no table on the record, a
// new map with three headers is built and is not stored in the record.
TEST(InstallerHTTPConf, CopiesTheEndpointAndAddsTheThreeHeaders) {
  auto ep = config::newConnectProp();
  ep->URL = "https://rmm.example.test/x";
  ep->URL_ENDPOINT = "NONE";
  ep->StringTimeOut.Duration = 300 * kSec;
  ep->Timeout = 30 * kSec;
  ep->Method = "post";
  ep->Username = "user";
  ep->Password = "pass";
  // Overwrites only the TLS part of the record with the shared test settings.
  static_cast<tls::ClientConfig&>(*ep) = testsupport::tlsSettings();

  output::HTTP h = installer::GetHTTPConf(*ep, -1042, 7);
  EXPECT_EQ(h.URL, "https://rmm.example.test/x");
  EXPECT_EQ(h.Timeout, 30 * kSec);
  EXPECT_EQ(h.Method, "post");
  EXPECT_EQ(h.URL_ENDPOINT, "");
  EXPECT_EQ(h.Username, "");
  EXPECT_EQ(h.Password, "");
  EXPECT_EQ(h.ContentEncoding, "");
  testsupport::expectTlsSettings(h, testsupport::tlsSettings());
  ASSERT_NE(h.Headers, nullptr);
  EXPECT_EQ(*h.Headers, (std::map<std::string, std::string>{
                            {"Content-Type", "application/json"}, {"app-acc", "-1042"}, {"siteId", "7"}}));
  EXPECT_EQ(ep->Headers, nullptr);  // the new map is the record's only
}

// With a table present, the same map is returned and app-acc is added to it. The existing siteId
// "99" and Content-Type keep their values.
TEST(InstallerHTTPConf, ConfiguredHeadersKeepTheirValues) {
  auto ep = config::newConnectProp();
  ep->Headers = std::make_shared<std::map<std::string, std::string>>(
      std::map<std::string, std::string>{{"siteId", "99"}, {"Content-Type", "text/x"}, {"X-Extra", "1"}});
  output::HTTP h = installer::GetHTTPConf(*ep, 1042, 7);
  EXPECT_EQ(h.Headers, ep->Headers);  // shared, not copied
  EXPECT_EQ(*ep->Headers, (std::map<std::string, std::string>{
                              {"Content-Type", "text/x"}, {"X-Extra", "1"}, {"app-acc", "1042"}, {"siteId", "99"}}));
}

class UpdateJson : public testing::Test {
 protected:
  // A sw_vers stand-in that records that it ran and answers with `body`.
  void swVers(const std::string& body) {
    // The script records its arguments in sw_vers.ran, then runs `body`.
    dir_.script("sw_vers", "echo \"$@\" > '" + dir_.file("sw_vers.ran") + "'\n" + body);
  }
  bool swVersRan() const { return ::access(dir_.file("sw_vers.ran").c_str(), F_OK) == 0; }
  testsupport::TempDir dir_;
};

// A non-empty kernel version is used directly, so sw_vers never runs. "version" appears only when
// given, as the last key. Quotes and backslashes in it survive a JSON parse.
TEST_F(UpdateJson, KernelOptionWinsAndVersionComesLast) {
  swVers("echo 99.9");
  testsupport::PathPrefix path(dir_.path());
  auto [b1, e1] = installer::GetUpdateJson("", "21.6.0");
  EXPECT_FALSE(e1);
  EXPECT_EQ(b1, R"({"os":"darwin","osarch":"amd64","platformVersion":"21.6.0"})");
  auto [b2, e2] = installer::GetUpdateJson("2.0.1", "21.6.0");
  EXPECT_EQ(b2, R"({"os":"darwin","osarch":"amd64","platformVersion":"21.6.0","version":"2.0.1"})");
  EXPECT_FALSE(swVersRan());
  auto [b3, e3] = installer::GetUpdateJson("a\"b\\c", "k");
  EXPECT_EQ(json::parse(b3)["version"], "a\"b\\c");
}

// With no kernel version, sw_vers -productVersion is run. Its output is trimmed and lower-cased. A
// non-zero exit gives an empty version, not an error.
TEST_F(UpdateJson, ProductVersionFromSwVers) {
  struct Case {
    std::string script, want;
  } cases[] = {
      {"printf '  12.6.1 \\n'", "12.6.1"},
      {"echo '14.0 BETA'", "14.0 beta"},
      {"echo 13.1; exit 1", ""},
  };
  testsupport::PathPrefix path(dir_.path());
  for (const auto& c : cases) {
    swVers(c.script);
    auto [body, err] = installer::GetUpdateJson("", "");
    EXPECT_FALSE(err);
    EXPECT_EQ(json::parse(body)["platformVersion"], c.want) << c.script;
    EXPECT_EQ(dir_.read("sw_vers.ran"), "-productVersion\n");
  }
}

// With sw_vers absent from PATH, the version is empty and no error is returned.
TEST_F(UpdateJson, NoSwVersGivesEmptyVersion) {
  testsupport::Environment env;
  env.set("PATH", dir_.path());  // nothing there
  auto [body, err] = installer::GetUpdateJson("", "");
  EXPECT_FALSE(err);
  EXPECT_EQ(body, R"({"os":"darwin","osarch":"amd64","platformVersion":""})");
}

// The installer-information exchange against the local server.
class InstallerInformation : public testing::Test {
 protected:
  struct Result {
    utils::Error err;
    std::shared_ptr<installer::InstallerInfo> info;
    std::vector<std::string> log;
  };

  // Starts a new server for each call and builds a Config with a 10-second timeout, tenant 1042
  // and site 7. The empty version and kernel "21.6.0" give a body without a "version" member.
  Result ask(const json& responses, const std::string& method = "POST") {
    server_ = std::make_unique<testsupport::Server>(json::array({{{"method", "POST"}, {"path", kPath}, {"responses", responses}}}));
    config::Config cfg;
    cfg.InstallerConfig = config::newConnectProp();
    cfg.InstallerConfig->URL = server_->url(kPath);
    cfg.InstallerConfig->Method = method;
    cfg.InstallerConfig->Timeout = 10 * kSec;
    cfg.TenentInfo = std::make_shared<config::TenentDetails>();
    cfg.TenentInfo->TenentId = 1042;
    cfg.TenentInfo->SiteId = 7;
    Result r;
    r.log = logLines([&] { std::tie(r.err, r.info) = installer::GetInstallerInformation(cfg, "", "21.6.0"); });
    return r;
  }

  testsupport::Environment env_;
  std::unique_ptr<testsupport::Server> server_;
};

// Member names match without regard to case, as with "OSINFO", "SERVICENAME" and "Architecture",
// and unknown members are ignored. The server's SERVICENAME is not kept here; the RmmService name
// is derived from the folder name instead.
TEST_F(InstallerInformation, DecodesTheAnswerAndSendsTheRequest) {
  json answer = {
      {"version", 12},
      {"installerDownloadInfo", {{"downloadUrl", "https://dl.example.test/agent.zip"}, {"checkSum", "0123abcd"}}},
      {"OSINFO", {{"os", "darwin"}, {"Architecture", "amd64"}}},
      {"installerServiceInfo",
       {{"applicationName", "Norvanti Agent"},
        {"FolderName", "Norvanti"},
        {"SERVICENAME", "com.server.rmm.plist"},
        {"SystemTrayService", "com.norvanti.tray.plist"},
        {"ServiceTimeOut", 20},
        {"unknown", json::array({1, 2})}}},
      {"error", {{"errorCode", 0}, {"message", ""}}},
      {"extra", true},
  };
  auto r = ask(json::array({{{"json", answer}}}));
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_TRUE(r.log.empty()) << r.log.front();
  const auto& i = *r.info;
  EXPECT_EQ(i.Version, 12);
  EXPECT_EQ(i.DownInfo.URL, "https://dl.example.test/agent.zip");
  EXPECT_EQ(i.DownInfo.MdSum, "0123abcd");
  EXPECT_EQ(i.OSDetail.OSInfo, "darwin");
  EXPECT_EQ(i.OSDetail.Arch, "amd64");
  EXPECT_EQ(i.InstallerInfo.ApplicationName, "Norvanti Agent");
  EXPECT_EQ(i.InstallerInfo.FolderName, "Norvanti");
  EXPECT_EQ(i.InstallerInfo.SystemTrayService, "com.norvanti.tray.plist");
  EXPECT_EQ(i.InstallerInfo.ServiceTimeOut, 20);
  // "updMgrServiceName" is missing: both names come from the folder name.
  EXPECT_EQ(i.InstallerInfo.RmmService, "com.Norvanti.rmm.plist");
  EXPECT_EQ(i.InstallerInfo.UpdMgrService, "com.Norvanti.updatemgr.plist");

  // One POST whose body is GetUpdateJson's output and whose headers carry tenant and site.
  auto reqs = server_->requestsTo(kPath);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["body"], R"({"os":"darwin","osarch":"amd64","platformVersion":"21.6.0"})");
  EXPECT_EQ(testsupport::header(reqs[0], "Content-Type"), "application/json");
  EXPECT_EQ(testsupport::header(reqs[0], "App-Acc"), "1042");
  EXPECT_EQ(testsupport::header(reqs[0], "Siteid"), "7");
}

// Only the first type error is logged. That field stays zero, and checkSum with the wrong type
// leaves MdSum empty without a second log line. Later members are still decoded.
TEST_F(InstallerInformation, WrongTypeIsLoggedAndTheRestKept) {
  json answer = {{"version", "12"},
                 {"installerDownloadInfo", {{"downloadUrl", "u"}, {"checkSum", 5}}},
                 {"installerServiceInfo",
                  {{"folderName", "norvanti"}, {"serviceName", "a.plist"}, {"updMgrServiceName", "b.plist"}}}};
  auto r = ask(json::array({{{"json", answer}}}));
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.log, (std::vector<std::string>{"E! [installer] Parsing UpdateConfiguration:  json: cannot unmarshal "
                                             "string into field \"version\" of type int64"}));
  EXPECT_EQ(r.info->Version, 0);
  EXPECT_EQ(r.info->DownInfo.URL, "u");
  EXPECT_EQ(r.info->DownInfo.MdSum, "");
  // Both names given by the server are kept.
  EXPECT_EQ(r.info->InstallerInfo.RmmService, "a.plist");
  EXPECT_EQ(r.info->InstallerInfo.UpdMgrService, "b.plist");
}

// A folder name that is empty, ".", ".." or contains a slash gives an error and no InstallerInfo,
// and is logged.
TEST_F(InstallerInformation, FolderNamesThatAreNotOnePlainElementAreRefused) {
  for (std::string name : {"..", ".", "a/b", "../Users", "/"}) {
    json answer = {{"installerDownloadInfo", {{"downloadUrl", "u"}, {"checkSum", "c"}}},
                   {"installerServiceInfo", {{"folderName", name}}}};
    auto r = ask(json::array({{{"json", answer}}}));
    EXPECT_EQ(r.err.message(), "invalid folder name \"" + name + "\" in installer information");
    EXPECT_EQ(r.info, nullptr);
    EXPECT_EQ(r.log, (std::vector<std::string>{"E! [installer] Invalid folder name: \"" + name + "\""}));
  }
}

TEST_F(InstallerInformation, BodyThatIsNotJson) {
  auto r = ask(json::array({{{"body", "<html>busy</html>"}}}));
  // Nothing is decoded; the empty folder name is then refused.
  ASSERT_EQ(r.log.size(), 2u);
  EXPECT_EQ(r.log[0].rfind("E! [installer] Parsing UpdateConfiguration:  json: ", 0), 0u) << r.log[0];
  EXPECT_EQ(r.log[1], "E! [installer] Invalid folder name: \"\"");
  EXPECT_EQ(r.err.message(), "invalid folder name \"\" in installer information");
}

// A 500 status gives an error naming the URL and no info. The method "get" is upper-cased and
// refused before anything is sent, so the second server receives no request.
TEST_F(InstallerInformation, StatusAndMethodFailures) {
  json good = {{"installerServiceInfo", {{"folderName", "norvanti"}}}};
  auto busy = ask(json::array({{{"status", 500}, {"json", good}}}));
  const std::string url = server_->url(kPath);
  EXPECT_EQ(busy.err.message(), "when writing to [" + url + "] received status code: 500");
  EXPECT_EQ(busy.log, (std::vector<std::string>{"E! [installer] Installer info:  when writing to [" + url +
                                                "] received status code: 500"}));
  EXPECT_EQ(busy.info, nullptr);

  auto get = ask(json::array({{{"json", good}}}), "get");
  // server_ now holds the second call's server, whose URL differs from the first.
  const std::string url2 = server_->url(kPath);
  EXPECT_EQ(get.err.message(), "invalid method [" + url2 + "] GET");
  EXPECT_EQ(get.log, (std::vector<std::string>{"E! [installer] GetHTTPConf invalid method [" + url2 + "] GET"}));
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
