#pragma once
#include <string>

namespace security {

// The 16 upper-case letters shared with the agent software (build setting
// NORVANTI_KEY_CONSTANT); appended to the serial number to derive the key.
const std::string& keyConstant();

}  // namespace security
