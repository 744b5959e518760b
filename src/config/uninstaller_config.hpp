#pragma once
// Uninstaller configuration and endpoint discovery: the pieces that the
// Config/ConnectProp operations are built from.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/records.hpp"

namespace config {

// Attempts of endpoint discovery and the wait after each failed one.
inline constexpr int kDiscoveryAttempts = 3;
inline constexpr std::chrono::milliseconds kDiscoveryWait{10'000};

// Endpoint discovery with a chosen wait after each failed attempt;
// Config::CheckAndReload uses kDiscoveryWait.
void checkAndReload(Config& cfg, std::chrono::milliseconds wait);

// The "url" text of one endpoint's object (null: absent), or "".
std::string getUrlString(const nlohmann::json* endpoint);

// Word naming the kind of a JSON value in log lines: "string", "number",
// "boolean", "array", "object" or "null".
std::string jsonKindName(const nlohmann::json& value);

// Decodes an agent-properties answer body. The error is the decoding
// failure; the result holds what was decoded before it.
std::pair<AllUrl, utils::Error> decodeAllUrl(std::string_view body);

}  // namespace config
