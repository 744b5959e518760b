#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "utils/error.hpp"

namespace security {

// Key text (32 lower-case hex digits) from the serial number and the constant.
std::pair<std::string, utils::Error> GetKey(const std::string& encType);
// Same derivation from a given serial number (no system query).
std::string keyFromSerial(std::string_view serial);
// AES-GCM open of a hex value (12-byte nonce | cipher text | 16-byte tag).
std::pair<std::string, utils::Error> Decrypt(std::string_view value, std::string_view keyText);
// Hex decoding that stops at the first non-hex character, dropping an
// unpaired last digit.
std::string decodeHexPrefix(std::string_view hex);

}  // namespace security
