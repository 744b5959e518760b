#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/error.hpp"

namespace macutils {

// The decoded hardware report: a list of dictionaries. Property-list values
// are held as JSON values (dates and data as strings).
using HardwareMap = std::vector<nlohmann::json>;

HardwareMap GetHardwareMap();
std::pair<std::string, utils::Error> GetSerialNumber(const HardwareMap& report);
std::pair<std::string, utils::Error> GetSerialNumberString();

}  // namespace macutils
