#pragma once
// The configuration records that carry the system's configuration from the
// built-in texts to the requests.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "output/http.hpp"
#include "tls/client_config.hpp"
#include "utils/error.hpp"

namespace config {

// Verbose output; set once by the entry.
extern bool Debug;

struct Duration {
  int64_t Duration = 0;  // nanoseconds
  // Reads the value's source text exactly as written; never fails.
  utils::Error UnmarshalTOML(std::string_view source);
};

// Global TLS settings ("global_client_tls").
struct ClientTLS : tls::ClientConfig {};

// One server endpoint.
struct ConnectProp : tls::ClientConfig {
  std::string URL;           // "url"
  std::string URL_ENDPOINT;  // "urlEndpoint"
  Duration StringTimeOut;    // "timeout"
  int64_t Timeout = 0;       // in force, nanoseconds
  std::string Method;        // "method"
  std::string Username;      // "username"
  std::string Password;      // "password"
  output::HeaderMap Headers; // "headers"
  void* Client = nullptr;    // not used
  int64_t LastConfUpdated = 0;

  // Replaces URL from the agent-properties "rmmUrl" object (null: absent).
  void ReloadURL(const nlohmann::json* rmmUrl);
};

// A new endpoint record with the defaults: local plain-HTTP URL on port 80,
// POST, 300 seconds.
std::shared_ptr<ConnectProp> newConnectProp();
inline constexpr std::string_view kDefaultEndpointURL = "http://127.0.0.1:80";

struct TenentDetails {
  int64_t TenentId = 0;
  int64_t ClientId = 0;
  int64_t SiteId = 0;
  std::string EncTenentId;  // "enctenent_id"
  std::string EncAssetId;   // "encasset_id"
  int64_t AssetId = 0;
  std::string EncType;      // "enc_type"
  std::string EncSecKey;    // "encseckey_id"
  std::string SecKey;
};

// Agent-properties answer.
// NOLINTNEXTLINE(bugprone-exception-escape): the implicit noexcept constructor makes a null json, which allocates nothing; the throwing paths the check sees are those of other json kinds
struct AllUrl {
  nlohmann::json Rmm;  // "rmmUrl"; null when absent
};

struct Config {
  std::shared_ptr<ClientTLS> ClientTls;
  std::shared_ptr<ConnectProp> InstallerConfig;
  std::shared_ptr<TenentDetails> TenentInfo;
  std::shared_ptr<ConnectProp> UninstallConfig;
  std::shared_ptr<ConnectProp> PasswordCheck;
  std::shared_ptr<ConnectProp> AgentPropertiesConfig;

  // Fills TenentInfo from the asset information file.
  utils::Error GetTenantInfo(const std::string& path);
  // Exchange record for an endpoint with the identity headers.
  output::HTTP GetHTTPConf(ConnectProp& endpoint, int64_t tenentId, int64_t assetId,
                           const std::string& secKey);
  std::pair<AllUrl, utils::Error> GetAllUrls();
  void CheckAndReload();
  bool UninstallApp(const std::string& password, const std::string& silent);
};

}  // namespace config
