#pragma once
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/error.hpp"

namespace macutils {

// The decoded hardware report: a list of dictionaries. Property-list values
// are held as JSON values (dates as RFC 3339 text in UTC, data as base64 text).
using HardwareMap = std::vector<nlohmann::json>;

HardwareMap GetHardwareMap();
std::pair<std::string, utils::Error> GetSerialNumber(const HardwareMap& report);
std::pair<std::string, utils::Error> GetSerialNumberString();

// Decodes an XML property list whose top level is an array of dictionaries.
std::pair<HardwareMap, utils::Error> decodeHardwareReport(std::string_view xml);
// The report in its default text form: lists as [a b], dictionaries as
// map[key:value ...] with sorted keys, texts bare.
std::string hardwareText(const HardwareMap& report);

}  // namespace macutils
