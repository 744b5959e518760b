// The uninstaller configuration: loading of the built-in template, the
// exchange records with the asset's identity headers, and the discovery of
// the uninstall endpoints through the agent-properties service.
#include "config/uninstaller_config.hpp"

#include <string_view>
#include <thread>

#include "config/loader.hpp"
#include "utils/json_decode.hpp"
#include "utils/log.hpp"

namespace config {

namespace {

utils::Error parsingError(std::string_view name, const utils::Error& cause) {
  return utils::Error("Error parsing " + std::string(name) + ", " + cause.message());
}

utils::Error invalidConfiguration(std::string_view name) {
  return utils::Error(std::string(name) + ": invalid configuration");
}

// Loads the endpoint table `key`, when present, into `rec`.
utils::Error loadEndpoint(std::string_view name, const ParsedConfig& parsed, std::string_view key,
                          ConnectProp& rec, const ClientTLS* global) {
  // An absent key is not an error: the record keeps its newConnectProp defaults. A key that is
  // present but not a table fails as an invalid configuration.
  const toml::node* entry = parsed.table->get(key);
  if (!entry) return {};
  const toml::table* table = entry->as_table();
  if (!table) return invalidConfiguration(name);
  if (auto err = loadEndpointTable(parsed, *table, rec, global)) {
    utils::log::line("E! [uninstaller] Could not parse [" + std::string(key) + "] config");
    return parsingError(name, err);
  }
  return {};
}

}  // namespace

std::pair<utils::Error, std::shared_ptr<Config>> GetUninstallerConfiguration(std::string_view name,
                                                                            std::string_view bytes) {
  // All three endpoint records and the tenant record exist before parsing, so sections missing
  // from the text leave default records rather than null ones. InstallerConfig is not set here and
  // stays null.
  auto cfg = std::make_shared<Config>();
  cfg->UninstallConfig = newConnectProp();
  cfg->PasswordCheck = newConnectProp();
  cfg->AgentPropertiesConfig = newConnectProp();
  cfg->TenentInfo = std::make_shared<TenentDetails>();

  auto [parsed, perr] = parseConfig(bytes);
  if (perr) return {parsingError(name, perr), nullptr};

  if (const toml::node* entry = parsed.table->get("global_client_tls")) {
    // The TLS record is allocated before the table check, but any failure drops the whole
    // configuration.
    cfg->ClientTls = std::make_shared<ClientTLS>();
    const toml::table* table = entry->as_table();
    if (!table) return {invalidConfiguration(name), nullptr};
    if (auto err = fillClientTLS(parsed, *table, *cfg->ClientTls)) {
      utils::log::join("E! [uninstaller] Could not parse [global_client_tls] config ", err, "");
      return {parsingError(name, err), nullptr};
    }
  }
  // This is null when the text has no "global_client_tls" section. Each endpoint loader receives
  // it as the shared TLS settings.
  const ClientTLS* global = cfg->ClientTls.get();

  // The sections load in a fixed order, and the first failure returns with no configuration.
  if (auto err = loadEndpoint(name, parsed, "uninstallInfo", *cfg->UninstallConfig, global))
    return {err, nullptr};
  if (auto err = loadEndpoint(name, parsed, "pswdCheck", *cfg->PasswordCheck, global)) return {err, nullptr};
  if (auto err = loadEndpoint(name, parsed, "agentUrl", *cfg->AgentPropertiesConfig, global))
    return {err, nullptr};
  return {utils::Error(), cfg};
}

output::HTTP Config::GetHTTPConf(ConnectProp& endpoint, int64_t tenentId, int64_t assetId,
                                 const std::string& secKey) {
  output::HTTP http;
  http.URL = endpoint.URL;
  http.URL_ENDPOINT = endpoint.URL_ENDPOINT;
  http.Timeout = endpoint.Timeout;
  http.Method = endpoint.Method;
  http.Headers = endpoint.Headers;  // shared with the endpoint
  // Copies only the TLS base part of the endpoint into the request record.
  static_cast<tls::ClientConfig&>(http) = static_cast<const tls::ClientConfig&>(endpoint);

  std::map<std::string, std::string> identity;
  identity["Content-Type"] = "application/json";
  identity["app-acc"] = std::to_string(tenentId);
  // Example: tenant 42, asset 0 and an empty key give only Content-Type and app-acc "42". asset-id
  // is added only for a non-zero asset, and asset-token only for a non-empty key.
  if (assetId != 0) identity["asset-id"] = std::to_string(assetId);
  if (!secKey.empty()) identity["asset-token"] = secKey;

  if (!http.Headers) {
    http.Headers = std::make_shared<std::map<std::string, std::string>>(std::move(identity));
  } else {
    // try_emplace keeps any header the endpoint already set under the same name, so configured
    // values win over identity ones. Because the map is the endpoint's own, the identity headers
    // stay in it after the call.
    for (auto& [key, value] : identity) http.Headers->try_emplace(key, value);
  }
  return http;
}

std::pair<AllUrl, utils::Error> decodeAllUrl(std::string_view body) {
  AllUrl all;
  auto [root, err] = utils::json::parse(body);
  if (err) return {all, err};
  utils::json::Reader reader(root, err);  // records an error for a body that is not an object
  if (err) return {all, err};
  const utils::json::Value* rmm = utils::json::member(root, "rmmUrl");
  // An absent or null "rmmUrl" is a success with a null Rmm, which checkAndReload reads as an
  // empty answer.
  if (!rmm || rmm->is_null()) return {all, utils::Error()};
  if (!rmm->is_object())
    return {all, utils::Error("json: cannot unmarshal " + utils::json::kindName(*rmm) +
                              " into field \"rmmUrl\" of type object")};
  all.Rmm = nlohmann::json(*rmm);
  return {all, utils::Error()};
}

std::pair<AllUrl, utils::Error> Config::GetAllUrls() {
  AllUrl all;
  if (!AgentPropertiesConfig || !TenentInfo) return {all, utils::Error("agent properties endpoint not configured")};
  output::HTTP http =
      GetHTTPConf(*AgentPropertiesConfig, TenentInfo->TenentId, TenentInfo->AssetId, TenentInfo->SecKey);
  if (auto err = http.Connect()) return {all, err};
  auto answer = http.GetConfig("");
  if (answer.err) return {all, answer.err};
  auto [decoded, decodeErr] = decodeAllUrl(answer.body);
  if (decodeErr) utils::log::join("E! [uninstaller] Unmarshal :", decodeErr);
  // A decoding failure is logged but returned as success. The result then holds a null Rmm, which
  // checkAndReload treats like an empty answer and retries.
  return {decoded, utils::Error()};
}

void checkAndReload(Config& cfg, std::chrono::milliseconds wait) {
  // There are at most kDiscoveryAttempts tries, and every failed try waits, the last one included.
  // Three failures with kDiscoveryWait take about thirty seconds before the final log line.
  for (int attempt = 0; attempt < kDiscoveryAttempts; ++attempt) {
    auto [all, err] = cfg.GetAllUrls();
    if (err) {
      utils::log::line("E! [uninstaller] Getting URL's, so trying again!!");
      std::this_thread::sleep_for(wait);
      continue;
    }
    if (all.Rmm.is_null()) {
      utils::log::line("E! [uninstaller] rmm url is empty!!");
      std::this_thread::sleep_for(wait);
      continue;
    }
    // Records left null are skipped.
    for (auto* rec : {&cfg.InstallerConfig, &cfg.UninstallConfig, &cfg.PasswordCheck, &cfg.AgentPropertiesConfig}) {
      if (*rec) (*rec)->ReloadURL(&all.Rmm);
    }
    return;
  }
  utils::log::line("E! [uninstaller] Max count reached : ");
}

void Config::CheckAndReload() { checkAndReload(*this, kDiscoveryWait); }

void ConnectProp::ReloadURL(const nlohmann::json* rmmUrl) {
  if (!rmmUrl || rmmUrl->is_null()) return;
  // "NONE" marks an endpoint whose URL discovery never replaces.
  if (URL_ENDPOINT == "NONE") return;
  if (!rmmUrl->is_object()) return;
  // URL_ENDPOINT names the endpoint's member in the rmmUrl object. For URL_ENDPOINT "uninstall"
  // and rmmUrl {"uninstall": {"url": "<u>"}}, URL becomes "<u>".
  auto it = rmmUrl->find(URL_ENDPOINT);
  if (it == rmmUrl->end()) {
    utils::log::join("E! [uninstaller] Endpoint value is empty:", URL_ENDPOINT);
    return;
  }
  const nlohmann::json& value = *it;
  if (value.is_null()) {
    utils::log::line("E! [uninstaller] URL is empty!!");
  } else if (value.is_object()) {
    std::string url = getUrlString(&value);
    // An empty or missing "url" keeps the URL already configured.
    if (!url.empty()) URL = url;
  } else {
    utils::log::join("E! [uninstaller] URL - unmatched type- ", jsonKindName(value));
  }
}

std::string getUrlString(const nlohmann::json* endpoint) {
  if (!endpoint || endpoint->is_null()) return "";
  // For a value that is not an object, nlohmann's find returns end(), so that case takes the
  // "doesn't exist" branch.
  auto it = endpoint->find("url");
  if (it == endpoint->end()) {
    utils::log::line("E! [uninstaller] [uninstaller] url doesn't exist!!");
    return "";
  }
  if (it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  utils::log::join("E! [uninstaller] [uninstaller] urlVal is not of string type", jsonKindName(*it));
  return "";
}

std::string jsonKindName(const nlohmann::json& value) { return utils::json::kindName(value); }

}  // namespace config
