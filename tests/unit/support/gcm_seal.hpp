#pragma once
// The sealing side of the asset value encryption, as the agent does it:
// AES-GCM with the key from the hex key text, a 12-byte nonce and a 16-byte
// tag; the value is hex(nonce | cipher text | tag) in lower case.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <string>

namespace testsupport {

inline std::string toHex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

inline std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Seals `plain` with the key given as hex text; a random nonce unless one is
// given (12 bytes).
inline std::string sealHex(const std::string& keyHex, const std::string& plain, std::string nonce = "") {
  const std::string key = fromHex(keyHex);
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_gcm()
                             : key.size() == 24 ? EVP_aes_192_gcm()
                             : key.size() == 32 ? EVP_aes_256_gcm()
                                                : nullptr;
  if (!cipher) throw std::runtime_error("bad key size");
  if (nonce.empty()) {
    nonce.resize(12);
    RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 12);
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string body(plain.size(), '\0');
  std::string tag(16, '\0');
  int len = 0, tail = 0;
  bool ok = EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            (plain.empty() ||
             EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(body.data()), &len,
                               reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1) &&
            EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(body.data()) + len, &tail) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("sealing failed");
  return toHex(nonce + body + tag);
}

}  // namespace testsupport
