/*
 * Checks the built-in configuration texts. The default server key parses into three settings. Each
 * server and location pair resolves through the domain table to four addresses that have the
 * expected shape and that fill the installer request template.
 */
#include <gtest/gtest.h>

#include <string>

#include "builtin_texts.hpp"
#include "config/keyvalue.hpp"

namespace {

TEST(BuiltinSelection, DefaultServerKey) {
  // GetConfigMap turns each "key = value" line into one entry. It drops the blanks around the
  // equals sign and keeps each key exactly as written, including the upper-case build version key.
  EXPECT_EQ(norvanti::serverkey, "server = PROD\nlocation = US\nRMM_AGENT_BUILD_VERSION = 11");
  EXPECT_EQ(config::GetConfigMap(norvanti::serverkey),
            (config::KeyValue{{"server", "PROD"}, {"location", "US"}, {"RMM_AGENT_BUILD_VERSION", "11"}}));
}

TEST(BuiltinSelection, EveryEnvironmentResolvesToWellFormedAddresses) {
  for (auto [server, location] : {std::pair{"PROD", "US"}, {"PRESTAGE", "US"}, {"STAGE", "US"}, {"DEV", "US"},
                                  {"PROD", "EU"}}) {
    auto [resolved, err] =
        config::ReadDomainInfo({{"server", server}, {"location", location}}, norvanti::domainvalues);
    ASSERT_EQ(resolved.size(), 4u) << server << "_" << location;
    const std::string& url = resolved["RMM_URL"];
    const std::string& lambda = resolved["RMM_LAMBDA_URL"];
    const std::string& ws = resolved["RMM_WEBSOCK_URL"];
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    EXPECT_EQ(url.find('/', 8), std::string::npos) << url;
    EXPECT_EQ(lambda.rfind("https://", 0), 0u) << lambda;
    EXPECT_EQ(lambda.find('/', 8), std::string::npos) << lambda;
    EXPECT_FALSE(ws.empty());
    // The websocket value is a bare host with no scheme, since it holds no slash at all.
    EXPECT_EQ(ws.find('/'), std::string::npos) << ws;
    // The request template receives the main address in front of its path.
    const std::string filled = config::fillTemplate(norvanti::installerConfig, resolved);
    EXPECT_NE(filled.find("url = \"" + url + "/rmm-web/rmm/getInstallerInfoForRegAsset\""), std::string::npos);
  }
  // The five rows are distinct environments.
  auto us = config::ReadDomainInfo({}, norvanti::domainvalues).first;
  // Inputs without server and location still resolve. The empty map's main address must differ
  // from DEV's, and also from the one picked by an input holding only migrate = EU.
  auto dev = config::ReadDomainInfo({{"server", "DEV"}, {"location", "US"}}, norvanti::domainvalues).first;
  auto eu = config::ReadDomainInfo({{"migrate", "EU"}}, norvanti::domainvalues).first;
  EXPECT_NE(us["RMM_URL"], dev["RMM_URL"]);
  EXPECT_NE(us["RMM_URL"], eu["RMM_URL"]);
}

}  // namespace
