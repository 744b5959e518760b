#pragma once
// Loading of TOML configuration texts and of endpoint tables.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <toml++/toml.h>

#include "config/records.hpp"
#include "utils/error.hpp"

namespace config {

// A parsed TOML text together with the text it was parsed from (after the
// byte-order mark was dropped and environment references were replaced), so
// that a value's source text can be recovered from its source position.
struct ParsedConfig {
  std::shared_ptr<toml::table> table;
  std::string text;
};

// Byte-order mark, environment substitution, TOML parse.
std::pair<ParsedConfig, utils::Error> parseConfig(std::string_view bytes);

// The source text of a value exactly as written (quotes included).
std::string sourceText(const ParsedConfig& parsed, const toml::node& value);

// Strict fill of the TLS keys of a table into a ClientTLS.
utils::Error fillClientTLS(const ParsedConfig& parsed, const toml::table& table, ClientTLS& out);

// Loads one endpoint table into `rec` (which already holds the defaults):
// strict fill, TLS inheritance from `global` (may be null), Timeout from
// StringTimeOut.
utils::Error loadEndpointTable(const ParsedConfig& parsed, const toml::table& table, ConnectProp& rec,
                               const ClientTLS* global);

// Installer request configuration from the (substituted) ticket template.
std::pair<utils::Error, std::shared_ptr<Config>> GetInstallerConfig(std::string_view text,
                                                                   std::shared_ptr<TenentDetails> tenent,
                                                                   bool debug);

// Uninstaller configuration from the (substituted) embedded template.
std::pair<utils::Error, std::shared_ptr<Config>> GetUninstallerConfiguration(std::string_view name,
                                                                            std::string_view bytes);

}  // namespace config
