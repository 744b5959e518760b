/*
 * Derives a key text from the machine's serial number and opens AES-GCM values with it. GetKey
 * queries the serial number and passes it to keyFromSerial, whose hex text is later given to
 * Decrypt as keyText. Decrypt hex-decodes both the key text and the value, chooses the AES variant
 * from the decoded key length, and splits the value into nonce, cipher text and tag before opening
 * it.
 */
#include "security/crypto.hpp"

#include <openssl/evp.h>

#include <memory>

#include "macutils/hardware.hpp"
#include "security/key_constant.hpp"
#include "utils/log.hpp"

namespace security {

namespace {

// The value's layout is nonce first, then cipher text, then tag, so the shortest valid value is 28
// bytes, or 56 hex digits.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

const EVP_CIPHER* gcmFor(size_t keySize) {
  switch (keySize) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
  }
}

}  // namespace

// Each alphanumeric character of serial plus constant becomes the two lower-case hex digits of its
// byte, and any other character is skipped. The loop stops at 32 digits, so only the first 16 kept
// characters count; with fewer, the result is shorter. For example, serial "C02X" starts the text
// as "43303258".
std::string keyFromSerial(std::string_view serial) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string joined = std::string(serial) + keyConstant();
  std::string hex;
  for (unsigned char c : joined) {
    if (!isAlnum(c)) continue;
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
    if (hex.size() == 32) break;
  }
  return hex;
}

std::pair<std::string, utils::Error> GetKey(const std::string& /*encType*/) {
  auto [serial, err] = macutils::GetSerialNumberString();
  if (err) {
    utils::out::join("E! Unable to fetch the key", err);
    return {"", err};
  }
  return {keyFromSerial(serial), utils::Error()};
}

// Example: "4a5Zff" gives the single byte 0x4a, because 'Z' stops the loop; "abc" gives 0xab, and
// the unpaired 'c' is dropped.
std::string decodeHexPrefix(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = hexValue(hex[i]);
    int lo = hexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) break;
    bytes += static_cast<char>(hi << 4 | lo);
  }
  return bytes;
}

std::pair<std::string, utils::Error> Decrypt(std::string_view value, std::string_view keyText) {
  const std::string key = decodeHexPrefix(keyText);
  const std::string data = decodeHexPrefix(value);

  // The size is counted in decoded bytes, so a 32-digit key text from keyFromSerial gives 16 bytes
  // and selects AES-128.
  const EVP_CIPHER* cipher = gcmFor(key.size());
  if (!cipher) return {"", utils::Error("crypto/aes: invalid key size " + std::to_string(key.size()))};
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1)
    return {"", utils::Error("cipher: cannot set up AES-GCM")};

  if (data.size() < kNonceSize) return {"", utils::Error("malformed ciphertext: shorter than the 12-byte nonce")};
  const std::string_view nonce(data.data(), kNonceSize);
  const std::string_view sealed(data.data() + kNonceSize, data.size() - kNonceSize);
  const utils::Error openFailed("cipher: message authentication failed");
  if (sealed.size() < kTagSize) return {"", openFailed};
  const std::string_view body = sealed.substr(0, sealed.size() - kTagSize);
  std::string tag(sealed.substr(body.size()));

  const auto u8 = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  std::string plain(body.size(), '\0');
  int len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1) return {"", openFailed};
  // An empty body skips the update, so len stays 0 and only the tag is checked.
  if (!body.empty() &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, u8(body),
                        static_cast<int>(body.size())) != 1)
    return {"", openFailed};
  // The tag must be set before the final call, which compares it; if that check fails, the partial
  // plain text is never returned.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) return {"", openFailed};
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) != 1)
    return {"", openFailed};
  plain.resize(static_cast<size_t>(len) + static_cast<size_t>(tail));
  return {plain, utils::Error()};
}

}  // namespace security
