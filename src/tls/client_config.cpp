// TLS settings of an endpoint and the TLS parameters they give an HTTP client.
#include "tls/client_config.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "utils/format.hpp"
#include "utils/file_io.hpp"

namespace tls {

// NOLINTNEXTLINE(cert-err58-cpp): a fixed table built before main; the only possible exception, bad_alloc, leaves nothing to catch at that point
const std::map<std::string, uint16_t> tlsVersionMap = {
    {"TLS10", 0x0301},
    {"TLS11", 0x0302},
    {"TLS12", 0x0303},
    {"TLS13", 0x0304},
};

// NOLINTNEXTLINE(cert-err58-cpp): a fixed table built before main; the only possible exception, bad_alloc, leaves nothing to catch at that point
const std::map<std::string, uint16_t> tlsCipherMap = {
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", 0xCCA8},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", 0xCCA9},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", 0xC02F},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", 0xC02B},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", 0xC030},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", 0xC02C},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", 0xC027},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", 0xC013},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", 0xC023},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", 0xC009},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", 0xC014},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", 0xC00A},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", 0x009C},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", 0x009D},
    {"TLS_RSA_WITH_AES_128_CBC_SHA256", 0x003C},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", 0x002F},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", 0x0035},
    {"TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", 0xC012},
    {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", 0x000A},
    {"TLS_RSA_WITH_RC4_128_SHA", 0x0005},
    {"TLS_ECDHE_RSA_WITH_RC4_128_SHA", 0xC011},
    {"TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", 0xC007},
    {"TLS_AES_128_GCM_SHA256", 0x1301},
    {"TLS_AES_256_GCM_SHA384", 0x1302},
    {"TLS_CHACHA20_POLY1305_SHA256", 0x1303},
};

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

// One PEM block: its type, its header lines and its decoded bytes.
struct PemBlock {
  std::string name;
  std::string header;
  std::string der;
};

// Every PEM block of a text, in order; text outside blocks is skipped, and
// so is a block whose content does not decode.
std::vector<PemBlock> pemBlocks(const std::string& text) {
  std::vector<PemBlock> blocks;
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return blocks;
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) == 1) {
      blocks.push_back({name, header ? header : "", std::string(reinterpret_cast<char*>(data), len)});
      OPENSSL_free(name);
      OPENSSL_free(header);
      OPENSSL_free(data);
      continue;
    }
    unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) break;
    if (BIO_eof(bio.get())) break;
  }
  ERR_clear_error();
  return blocks;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

std::string pemEncode(const PemBlock& block) {
  BioPtr out(BIO_new(BIO_s_mem()));
  PEM_write_bio(out.get(), block.name.c_str(), block.header.c_str(),
                reinterpret_cast<const unsigned char*>(block.der.data()), static_cast<long>(block.der.size()));
  return bioText(out.get());
}

X509Ptr parseCertificate(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  return cert;
}

// Never asks for a pass phrase: an encrypted key does not load.
int noPassphrase(char*, int, int, void*) { return -1; }

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Why a certificate and key pair cannot be used; empty when it can. On
// success the chain and the key are given back as PEM text.
std::string parseKeyPair(const std::string& certText, const std::string& keyText, std::string& chainPEM,
                         std::string& keyPEM) {
  std::vector<PemBlock> certs;
  for (auto& b : pemBlocks(certText))
    if (b.name == "CERTIFICATE") certs.push_back(std::move(b));
  if (certs.empty()) return "tls: failed to find any \"CERTIFICATE\" PEM block in certificate input";

  const PemBlock* keyBlock = nullptr;
  std::vector<PemBlock> keyBlocks = pemBlocks(keyText);
  for (const auto& b : keyBlocks) {
    if (b.name == "PRIVATE KEY" || endsWith(b.name, " PRIVATE KEY")) {
      keyBlock = &b;
      break;
    }
  }
  if (!keyBlock) return "tls: failed to find any PEM block with type ending in \"PRIVATE KEY\" in key input";

  X509Ptr leaf = parseCertificate(certs.front().der);
  if (!leaf) return "x509: malformed certificate";

  std::string one = pemEncode(*keyBlock);
  BioPtr keyBio(BIO_new_mem_buf(one.data(), static_cast<int>(one.size())));
  PKeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, noPassphrase, nullptr));
  ERR_clear_error();
  if (!key) return "tls: failed to parse private key";
  bool matches = X509_check_private_key(leaf.get(), key.get()) == 1;
  ERR_clear_error();
  if (!matches) return "tls: private key does not match public key";

  chainPEM.clear();
  for (const auto& b : certs) chainPEM += pemEncode(b);
  BioPtr out(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  keyPEM = bioText(out.get());
  return {};
}

// The trusted authorities of the files, as the PEM text of every certificate
// they hold.
std::pair<std::optional<std::string>, utils::Error> makeCertPool(const std::vector<std::string>& paths) {
  std::string pool;
  for (const auto& path : paths) {
    auto [content, err] = utils::readWholeFile(path);
    if (err) return {std::nullopt, utils::Error("could not read certificate " + utils::quote(path) + ": " + err.message())};
    bool any = false;
    for (const auto& block : pemBlocks(content)) {
      if (block.name != "CERTIFICATE" || !block.header.empty()) continue;
      if (!parseCertificate(block.der)) continue;
      pool += pemEncode(block);
      any = true;
    }
    if (!any) return {std::nullopt, utils::Error("could not parse any PEM certificates " + utils::quote(path))};
  }
  return {pool, {}};
}

utils::Error loadCertificate(TLSParams& params, const std::string& certFile, const std::string& keyFile) {
  auto fail = [&](const std::string& why) {
    return utils::Error("could not load keypair " + certFile + ":" + keyFile + ": " + why);
  };
  auto cert = utils::readWholeFile(certFile);
  if (cert.err) return fail(cert.err.message());
  auto key = utils::readWholeFile(keyFile);
  if (key.err) return fail(key.err.message());
  std::string chainPEM, keyPEM;
  if (auto why = parseKeyPair(cert.content, key.content, chainPEM, keyPEM); !why.empty()) return fail(why);
  params.ClientCertPEM = std::move(chainPEM);
  params.ClientKeyPEM = std::move(keyPEM);
  return {};
}

}  // namespace

bool ClientConfig::IsConfSet() const {
  return !TLSCA.empty() || !TLSCert.empty() || !TLSKey.empty() || InsecureSkipVerify;
}

std::pair<std::optional<TLSParams>, utils::Error> ClientConfig::TLSConfig() {
  // The "ssl_" keys stand in for empty "tls_" keys, and stay in the record.
  if (TLSCA.empty() && !SSLCA.empty()) TLSCA = SSLCA;
  if (TLSCert.empty() && !SSLCert.empty()) TLSCert = SSLCert;
  if (TLSKey.empty() && !SSLKey.empty()) TLSKey = SSLKey;

  if (TLSCA.empty() && TLSCert.empty() && TLSKey.empty() && !InsecureSkipVerify) return {std::nullopt, {}};

  TLSParams params;
  params.InsecureSkipVerify = InsecureSkipVerify;
  params.RenegotiationRefused = true;

  if (!TLSCA.empty()) {
    auto [pool, err] = makeCertPool({TLSCA});
    if (err) return {std::nullopt, err};
    params.RootCAsPEM = std::move(pool);
  }
  if (!TLSCert.empty() && !TLSKey.empty()) {
    if (auto err = loadCertificate(params, TLSCert, TLSKey)) return {std::nullopt, err};
  }
  return {params, {}};
}

}  // namespace tls
