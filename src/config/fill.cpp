// Strict filling of the configuration records from TOML tables: every key
// must name a field and carry a value of the field's type.
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/loader.hpp"

namespace config {

namespace {

// Gives the prefix "line N: " only when the node carries a source position, and otherwise nothing.
std::string where(const toml::node& node) {
  const auto& at = node.source().begin;
  return at ? "line " + std::to_string(at.line) + ": " : "";
}

utils::Error undefinedField(const toml::node& node, std::string_view key) {
  return utils::Error(where(node) + "undefined field \"" + std::string(key) + "\"");
}

utils::Error typeMismatch(const toml::node& node, std::string_view key, std::string_view want) {
  std::ostringstream got;
  got << node.type();
  return utils::Error(where(node) + "type mismatch for field \"" + std::string(key) + "\": want " +
                      std::string(want) + ", got " + got.str());
}

// Only TOML strings are accepted; numbers or booleans are not converted.
utils::Error setString(const toml::node& node, std::string_view key, std::string& out) {
  if (!node.is_string()) return typeMismatch(node, key, "string");
  out = node.as_string()->get();
  return {};
}

// The entries of a table in the order they are written.
std::vector<std::pair<std::string, const toml::node*>> inSourceOrder(const toml::table& table) {
  std::vector<std::pair<std::string, const toml::node*>> entries;
  for (const auto& [key, node] : table) entries.emplace_back(std::string(key.str()), &node);
  // Sorting by line, then column, makes the first error reported belong to the first offending key
  // in the text, whatever order the table iterates in.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.second->source().begin;
    const auto& pb = b.second->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return entries;
}

// The TLS keys; `handled` tells whether the key is one of them.
utils::Error fillTLSKey(std::string_view key, const toml::node& node, tls::ClientConfig& out, bool& handled) {
  // Set up front so that a known TLS key with a wrong type still counts as handled and its error
  // is returned; it is cleared only when no key matched.
  handled = true;
  if (key == "tls_ca") return setString(node, key, out.TLSCA);
  if (key == "tls_cert") return setString(node, key, out.TLSCert);
  if (key == "tls_key") return setString(node, key, out.TLSKey);
  if (key == "ssl_ca") return setString(node, key, out.SSLCA);
  if (key == "ssl_cert") return setString(node, key, out.SSLCert);
  if (key == "ssl_key") return setString(node, key, out.SSLKey);
  if (key == "insecure_skip_verify") {
    if (!node.is_boolean()) return typeMismatch(node, key, "boolean");
    out.InsecureSkipVerify = node.as_boolean()->get();
    return {};
  }
  handled = false;
  return {};
}

// Every header value must be a string, and its error names the key as "headers.<name>".
utils::Error fillHeaders(const toml::node& node, output::HeaderMap& out) {
  const toml::table* table = node.as_table();
  if (!table) return typeMismatch(node, "headers", "table");
  auto headers = std::make_shared<std::map<std::string, std::string>>();
  for (const auto& [name, value] : inSourceOrder(*table)) {
    if (auto err = setString(*value, "headers." + name, (*headers)[name])) return err;
  }
  // out is replaced only after every value succeeded, so a failed fill leaves the previous headers
  // untouched.
  out = std::move(headers);
  return {};
}

utils::Error fillConnectProp(const ParsedConfig& parsed, const toml::table& table, ConnectProp& rec) {
  // Stops at the first error; keys before it have already been written into rec.
  for (const auto& [key, node] : inSourceOrder(table)) {
    bool handled = false;
    if (auto err = fillTLSKey(key, *node, rec, handled)) return err;
    if (handled) continue;
    utils::Error err;
    if (key == "url") {
      err = setString(*node, key, rec.URL);
    } else if (key == "urlEndpoint") {
      err = setString(*node, key, rec.URL_ENDPOINT);
    } else if (key == "method") {
      err = setString(*node, key, rec.Method);
    } else if (key == "username") {
      err = setString(*node, key, rec.Username);
    } else if (key == "password") {
      err = setString(*node, key, rec.Password);
    } else if (key == "timeout") {
      // The raw source text is passed, quotes included, so UnmarshalTOML's quote handling applies
      // and a value of any TOML type is accepted; its result is ignored because it never reports
      // an error.
      rec.StringTimeOut.UnmarshalTOML(sourceText(parsed, *node));
    } else if (key == "headers") {
      err = fillHeaders(*node, rec.Headers);
    } else {
      // Any key not named here makes the whole table fail.
      err = undefinedField(*node, key);
    }
    if (err) return err;
  }
  return {};
}

}  // namespace

utils::Error fillClientTLS(const ParsedConfig&, const toml::table& table, ClientTLS& out) {
  for (const auto& [key, node] : inSourceOrder(table)) {
    bool handled = false;
    if (auto err = fillTLSKey(key, *node, out, handled)) return err;
    // Unlike fillConnectProp, any key outside the TLS set is rejected.
    if (!handled) return undefinedField(*node, key);
  }
  return {};
}

utils::Error loadEndpointTable(const ParsedConfig& parsed, const toml::table& table, ConnectProp& rec,
                               const ClientTLS* global) {
  if (auto err = fillConnectProp(parsed, table, rec)) return err;
  // An endpoint without TLS settings of its own takes over the global ones
  // whole when its URL is an https one.
  if (global && global->IsConfSet() && rec.URL.find("https") != std::string::npos && !rec.IsConfSet()) {
    // The "https" test is a substring search anywhere in the URL; the assignment copies only the
    // tls::ClientConfig base, leaving the endpoint's other fields as filled.
    static_cast<tls::ClientConfig&>(rec) = static_cast<const tls::ClientConfig&>(*global);
  }
  // Without a timeout key this copies the default that rec already held.
  rec.Timeout = rec.StringTimeOut.Duration;
  return {};
}

}  // namespace config
