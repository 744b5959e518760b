// The asset values: hex decoding, the key text from a serial number, and
// the AES-GCM opening of a value. The input is cut at its first NUL byte
// into a serial number and a value (without NUL: the whole input is the
// value). Values are opened with the serial's key and with a fixed key of
// each size; the input is also sealed with the fixed key and must open to
// itself, and not open once a digit is changed.
#include "fuzz_support.hpp"
#include "security/crypto.hpp"
#include "support/gcm_seal.hpp"

namespace {

const std::string kKeys[] = {
    "000102030405060708090a0b0c0d0e0f",
    "000102030405060708090a0b0c0d0e0f1011121314151617",
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
};
const std::string kNonce = "nonce-twelve";

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void checkHex(std::string_view text) {
  const std::string bytes = security::decodeHexPrefix(text);
  FUZZ_CHECK(bytes.size() * 2 <= text.size());
  // Exactly the leading pairs of hex digits, decoded.
  size_t pairs = 0;
  while (pairs * 2 + 1 < text.size() && isHexDigit(text[pairs * 2]) && isHexDigit(text[pairs * 2 + 1])) ++pairs;
  FUZZ_CHECK(bytes.size() == pairs);
  FUZZ_CHECK(testsupport::fromHex(std::string(text.substr(0, pairs * 2))) == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::silenceSinks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzzsupport::asText(data, size);
  const size_t cut = text.find('\0');
  const std::string_view serial = cut == std::string_view::npos ? std::string_view() : text.substr(0, cut);
  const std::string_view value = cut == std::string_view::npos ? text : text.substr(cut + 1);

  checkHex(text);

  const std::string key = security::keyFromSerial(serial);
  FUZZ_CHECK(key.size() <= 32 && key.size() % 2 == 0);
  for (char c : key) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  auto [plain, err] = security::Decrypt(value, key);
  if (err) FUZZ_CHECK(plain.empty());

  for (const auto& fixed : kKeys) {
    auto [opened, openErr] = security::Decrypt(value, fixed);
    if (openErr) FUZZ_CHECK(opened.empty());
  }

  // Seal and open again.
  const std::string& fixed = kKeys[size % 3];
  const std::string sealed = testsupport::sealHex(fixed, std::string(text), kNonce);
  auto [back, backErr] = security::Decrypt(sealed, fixed);
  FUZZ_CHECK(!backErr);
  FUZZ_CHECK(back == text);
  std::string altered = sealed;
  const size_t at = size % altered.size();
  altered[at] = altered[at] == '0' ? '1' : '0';
  auto [forged, forgedErr] = security::Decrypt(altered, fixed);
  FUZZ_CHECK(forgedErr && forged.empty());
  return 0;
}
