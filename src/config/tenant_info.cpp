// The tenant identity: the encrypted tenant number, asset number and asset
// security key of the asset information file, opened with the machine key.
#include <charconv>
#include <cstdint>
#include <limits>

#include "config/keyvalue.hpp"
#include "config/records.hpp"
#include "security/crypto.hpp"
#include "utils/format.hpp"
#include "utils/log.hpp"

namespace config {

namespace {

std::string trimSpace(const std::string& s) {
  static constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// Decimal signed 64-bit conversion: an optional sign and digits, nothing else.
std::pair<int64_t, utils::Error> parseInt64(const std::string& text) {
  // The prefix is built before any check, so both failure messages quote the whole input, sign
  // included.
  const std::string prefix = "strconv.ParseInt: parsing " + utils::quote(text) + ": ";
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // No trimming happens here, so " 7" and "7 " are invalid syntax, as are "", "+" and "-".
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return {0, utils::Error(prefix + "invalid syntax")};
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  // A negative value may reach one past the int64 maximum. "-9223372036854775808" gives magnitude
  // 2^63, which passes, and 0 - magnitude wraps in unsigned arithmetic to 2^63, which converts to
  // the int64 minimum. Digit strings above 2^64-1 are caught by from_chars itself.
  if (ec == std::errc::result_out_of_range || magnitude > kMax + (negative ? 1 : 0))
    return {0, utils::Error(prefix + "value out of range")};
  if (negative) return {static_cast<int64_t>(0 - magnitude), utils::Error()};
  return {static_cast<int64_t>(magnitude), utils::Error()};
}

// Stores the value of `key` in `field` when the table has it.
void takeField(const KeyValue& table, const std::string& key, std::string& field, std::string_view missingLine) {
  auto it = table.find(key);
  // A missing key leaves the field as it was and only prints the line; the caller carries on.
  if (it != table.end()) field = it->second;
  else utils::out::line(missingLine);
}

}  // namespace

utils::Error Config::GetTenantInfo(const std::string& path) {
  if (!TenentInfo) TenentInfo = std::make_shared<TenentDetails>();
  TenentDetails& info = *TenentInfo;

  auto [table, readErr] = ReadFileInfo(path, true);
  // A read failure is only printed. The fields are then taken from whatever table came back, and
  // the missing-field lines report what is absent.
  if (readErr) utils::out::join("E! [uninstaller] Unable to get assetinfo. ", readErr);

  takeField(table, "encasset_id", info.EncAssetId,
            "E! cannot find the the encasset_id(assetId) field in assetinfo.conf file");
  takeField(table, "enctenent_id", info.EncTenentId,
            "E! cannot find the the enctenent_id(tenentId) field in assetinfo.conf file");
  takeField(table, "encseckey_id", info.EncSecKey,
            "E! cannot find the the encseckey_id(securityKey) field in assetinfo.conf file");

  // The record's own EncType is trimmed first. Only when that leaves it empty does the file's
  // "enc_type" value supply it, untrimmed.
  info.EncType = trimSpace(info.EncType);
  if (info.EncType.empty()) {
    auto it = table.find("enc_type");
    if (it != table.end()) info.EncType = it->second;
  }

  // One machine key, chosen by EncType, opens all three encrypted fields.
  auto [key, keyErr] = security::GetKey(info.EncType);
  if (keyErr) {
    utils::out::line("E! Unable to get the key from the machine");
    return utils::Error::wrap("Error in geting encrypt  key: ", keyErr);
  }

  auto [assetText, assetErr] = security::Decrypt(info.EncAssetId, key);
  if (assetErr) {
    utils::out::line("E! Tampered [tenent] assetId info");
    return utils::Error::wrap("Error in decrypting tenent assetId: ", assetErr);
  }
  auto [assetId, assetParseErr] = parseInt64(assetText);
  if (assetParseErr) {
    utils::out::line("E! Tampered [tenent] assetId info");
    return utils::Error::wrap("Error parsing tenent assetId: ", assetParseErr);
  }
  // Each number is stored as soon as it parses, so a later failure on the tenant number leaves the
  // new AssetId in place.
  info.AssetId = assetId;

  auto [tenentText, tenentErr] = security::Decrypt(info.EncTenentId, key);
  if (tenentErr) {
    utils::out::line("E! Tampered [tenent]  tenentId info");
    return utils::Error::wrap("Error parsing tenent tenentId: ", tenentErr);
  }
  auto [tenentId, tenentParseErr] = parseInt64(tenentText);
  if (tenentParseErr) {
    utils::out::line("E! Tampered [tenent]  tenentId info");
    return utils::Error::wrap("Error parsing tenent tenentId: ", tenentParseErr);
  }
  info.TenentId = tenentId;

  // The security key is optional. With no "encseckey_id" in the record, SecKey keeps its earlier
  // value and the call still succeeds. A decryption failure empties SecKey before returning.
  if (!info.EncSecKey.empty()) {
    auto [secKey, secErr] = security::Decrypt(info.EncSecKey, key);
    if (secErr) {
      info.SecKey.clear();
      utils::out::line("E! Tampered [tenent]  SecKey info");
      return utils::Error::wrap("Error parsing tenent SecKey: ", secErr);
    }
    info.SecKey = secKey;
  }
  return utils::Error();
}

}  // namespace config
