// DownloadFile against the bundled local server: the file, its mode, the
// status rule, the failures and their log lines.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <string>

#include "output/http.hpp"
#include "support/local_services.hpp"
#include "support/log_capture.hpp"
#include "support/stand_ins.hpp"

namespace {

using testsupport::header;
using testsupport::headerLines;
using testsupport::json;
using testsupport::Server;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;
using testing::UnorderedElementsAre;

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

mode_t modeOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

class Download : public testing::Test {
 protected:
  utils::Error download(const std::string& url, const std::string& path) {
    output::HTTP h;
    h.URL = url;
    return h.DownloadFile(path);
  }
  void SetUp() override { env.clearProxies(); }
  testsupport::Environment env;
  testsupport::TempDir files;
  testsupport::TempDir out;
};

TEST_F(Download, PackageIsStreamedIntoTheFileWithPlainGet) {
  std::string package;
  for (unsigned i = 0; i < 300000; ++i) package += static_cast<char>('a' + (i * 7919u) % 26);
  files.write("agent.zip", package);
  Server s(json::array(), testsupport::serving(files.path()));

  UmaskScope mask(027);
  testsupport::Captured cap;
  EXPECT_FALSE(download(s.url("/packages/agent.zip"), out.file("patch_1.zip")));
  EXPECT_EQ(out.read("patch_1.zip"), package);
  EXPECT_EQ(modeOf(out.file("patch_1.zip")), 0640u);
  EXPECT_THAT(cap.logLines(), IsEmpty());

  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "GET");
  EXPECT_EQ(reqs[0]["body"], "");
  EXPECT_THAT(headerLines(reqs[0]),
              UnorderedElementsAre("Host: 127.0.0.1:" + std::to_string(s.port()), "Accept-Encoding: gzip"));
}

TEST_F(Download, ExistingFileIsEmptiedAndKeepsItsMode) {
  files.write("agent.zip", "new");
  Server s(json::array(), testsupport::serving(files.path()));
  const std::string path = out.write("patch.zip", "an older and much longer content", 0600);
  UmaskScope mask(0);
  EXPECT_FALSE(download(s.url("/packages/agent.zip"), path));
  EXPECT_EQ(out.read("patch.zip"), "new");
  EXPECT_EQ(modeOf(path), 0600u);

  const std::string fresh = out.file("fresh.zip");
  EXPECT_FALSE(download(s.url("/packages/agent.zip"), fresh));
  EXPECT_EQ(modeOf(fresh), 0666u);
}

TEST_F(Download, RedirectAndGzipAreFollowedAndDecoded) {
  Server s(json::array({{{"method", "GET"}, {"path", "/get"}, {"responses", {{{"redirect", "/real"}}}}},
                        {{"method", "GET"}, {"path", "/real"}, {"responses", {{{"body", "zipped bytes"}, {"gzip", true}}}}}}));
  EXPECT_FALSE(download(s.url("/get"), out.file("p.zip")));
  EXPECT_EQ(out.read("p.zip"), "zipped bytes");
}

TEST_F(Download, AnythingButStatus200LeavesNoFile) {
  Server s(json::array(
      {{{"method", "GET"}, {"path", "/206"}, {"responses", {{{"status", 206}, {"body", "part"}}}}},
       {{"method", "GET"}, {"path", "/201"}, {"responses", {{{"status", 201}, {"body", "made"}}}}},
       {{"method", "GET"}, {"path", "/moved"}, {"responses", {{{"redirect", "/gone"}}}}},
       {{"method", "GET"}, {"path", "/gone"}, {"responses", {{{"status", 404}, {"body", "no"}}}}}}));
  const std::pair<std::string, std::string> cases[] = {{"/206", "206 Partial Content"},
                                                       {"/201", "201 Created"},
                                                       {"/moved", "404 Not Found"},
                                                       {"/packages/none.zip", "404 Not Found"}};
  for (const auto& [path, status] : cases) {
    testsupport::Captured cap;
    utils::Error err = download(s.url(path), out.file("p.zip"));
    EXPECT_EQ(err.message(), "bad status: while downloading file " + status);
    EXPECT_FALSE(exists(out.file("p.zip"))) << path;
    EXPECT_THAT(cap.logLines(), IsEmpty()) << path;
  }
}

TEST_F(Download, RecordsTLSSettingsAreNotUsed) {
  Server s(json::array({{{"method", "GET"}, {"path", "/p"}, {"responses", {{{"body", "x"}}}}}}), testsupport::overHttps());
  output::HTTP h;
  h.URL = s.url("/p");
  h.InsecureSkipVerify = true;
  h.TLSCA = testsupport::pki().ca;
  testsupport::Captured cap;
  utils::Error err = h.DownloadFile(out.file("p.zip"));
  ASSERT_TRUE(err) << "the default roots do not know the test CA";
  EXPECT_FALSE(exists(out.file("p.zip")));
  EXPECT_THAT(cap.logLines(), ElementsAre("E! [installer] Get:  " + err.message()));
}

TEST_F(Download, NoConnectionIsLoggedAsGet) {
  testsupport::Captured cap;
  utils::Error err = download("http://127.0.0.1:1/p.zip", out.file("p.zip"));
  ASSERT_TRUE(err);
  EXPECT_THAT(cap.logLines(), ElementsAre("E! [installer] Get:  " + err.message()));
  EXPECT_FALSE(exists(out.file("p.zip")));
}

TEST_F(Download, FileThatCannotBeCreatedIsLoggedAsCreate) {
  files.write("agent.zip", "bytes");
  Server s(json::array(), testsupport::serving(files.path()));
  const std::string path = out.file("missing/p.zip");
  testsupport::Captured cap;
  utils::Error err = download(s.url("/packages/agent.zip"), path);
  EXPECT_EQ(err.message(), "open " + path + ": no such file or directory");
  EXPECT_THAT(cap.logLines(), ElementsAre("E! [installer] DownloadFile-Create:  " + err.message()));
}

TEST_F(Download, FailuresWhileCopyingAreLoggedAsCopyAndKeepThePartialFile) {
  files.write("agent.zip", std::string(200000, 'q'));
  Server s(json::array({{{"method", "GET"},
                         {"path", "/short"},
                         {"responses", {{{"body", "0123456789"}, {"headers", {{"Content-Length", "100"}, {"Connection", "close"}}}}}}}}),
           testsupport::serving(files.path()));
  {
    testsupport::Captured cap;
    utils::Error err = download(s.url("/short"), out.file("p.zip"));
    ASSERT_TRUE(err) << "the server closed after 10 of 100 bytes";
    EXPECT_THAT(cap.logLines(), ElementsAre("E! [installer] DownloadFile-Copy:  " + err.message()));
    EXPECT_EQ(out.read("p.zip"), "0123456789");
  }
  {
    testsupport::Captured cap;
    utils::Error err = download(s.url("/packages/agent.zip"), "/dev/full");
    EXPECT_EQ(err.message(), "write /dev/full: no space left on device");
    EXPECT_THAT(cap.logLines(), ElementsAre("E! [installer] DownloadFile-Copy:  " + err.message()));
  }
}

TEST_F(Download, GoesThroughTheProxyOfTheEnvironment) {
  testsupport::Proxy proxy;
  env.set("HTTP_PROXY", proxy.url());
  files.write("agent.zip", "via proxy");
  Server s(json::array(), testsupport::serving(files.path()));
  EXPECT_FALSE(download(s.url("/packages/agent.zip", "norvanti.test"), out.file("p.zip")));
  EXPECT_EQ(out.read("p.zip"), "via proxy");
  EXPECT_THAT(proxy.targets(), ElementsAre(s.url("/packages/agent.zip", "norvanti.test")));
}

}  // namespace
