#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "support/stand_ins.hpp"
#include "tls/client_config.hpp"

namespace {

// PEM texts of a small authority and of keys and certificates made with it.
class Pki {
 public:
  Pki() {
    caKey_ = EVP_EC_gen("P-256");
    clientKey_ = EVP_EC_gen("P-256");
    otherKey_ = EVP_EC_gen("P-256");
    ca_ = makeCert("Test CA", caKey_, nullptr, caKey_);
    client_ = makeCert("client", clientKey_, ca_, caKey_);
  }
  ~Pki() {
    X509_free(ca_);
    X509_free(client_);
    EVP_PKEY_free(caKey_);
    EVP_PKEY_free(clientKey_);
    EVP_PKEY_free(otherKey_);
  }

  std::string caPEM() const { return certPEM(ca_); }
  std::string clientPEM() const { return certPEM(client_); }
  std::string clientKeyPEM() const { return keyPEM(clientKey_, nullptr); }
  std::string otherKeyPEM() const { return keyPEM(otherKey_, nullptr); }
  std::string encryptedClientKeyPEM() const { return keyPEM(clientKey_, "secret"); }

 private:
  static X509* makeCert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), issuer ? 2 : 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600 * 24);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(x, key);
    X509_sign(x, issuerKey, EVP_sha256());
    return x;
  }
  static std::string drain(BIO* b) {
    char* data = nullptr;
    long len = BIO_get_mem_data(b, &data);
    std::string s(data, static_cast<size_t>(len));
    BIO_free(b);
    return s;
  }
  static std::string certPEM(X509* x) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    return drain(b);
  }
  static std::string keyPEM(EVP_PKEY* k, const char* pass) {
    BIO* b = BIO_new(BIO_s_mem());
    if (pass) {
      PEM_write_bio_PKCS8PrivateKey(b, k, EVP_aes_128_cbc(), pass, static_cast<int>(std::strlen(pass)), nullptr,
                                    nullptr);
    } else {
      PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    }
    return drain(b);
  }

  EVP_PKEY* caKey_ = nullptr;
  EVP_PKEY* clientKey_ = nullptr;
  EVP_PKEY* otherKey_ = nullptr;
  X509* ca_ = nullptr;
  X509* client_ = nullptr;
};

class TLSSettings : public testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new Pki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  static Pki* pki_;
  testsupport::TempDir dir_;
};
Pki* TLSSettings::pki_ = nullptr;

TEST(TLSIsConfSet, OnlyTheTLSKeysAndTheSkipFlagCount) {
  auto with = [](auto set) {
    tls::ClientConfig c;
    set(c);
    return c.IsConfSet();
  };
  EXPECT_FALSE(with([](tls::ClientConfig&) {}));
  EXPECT_FALSE(with([](tls::ClientConfig& c) { c.SSLCert = "x"; }));
  EXPECT_FALSE(with([](tls::ClientConfig& c) { c.SSLCA = c.SSLKey = "x"; }));
  EXPECT_TRUE(with([](tls::ClientConfig& c) { c.TLSCA = "x"; }));
  EXPECT_TRUE(with([](tls::ClientConfig& c) { c.TLSCert = "x"; }));
  EXPECT_TRUE(with([](tls::ClientConfig& c) { c.TLSKey = "x"; }));
  EXPECT_TRUE(with([](tls::ClientConfig& c) { c.InsecureSkipVerify = true; }));
}

TEST_F(TLSSettings, NothingSetGivesDefaults) {
  tls::ClientConfig none;
  auto [params, err] = none.TLSConfig();
  EXPECT_FALSE(err);
  EXPECT_FALSE(params.has_value());
}

TEST_F(TLSSettings, SslKeysStandInForEmptyTlsKeys) {
  std::string ca = dir_.write("ca.pem", "leading text\n" + pki_->caPEM() + pki_->clientKeyPEM());
  tls::ClientConfig c;
  c.SSLCA = ca;
  auto [params, err] = c.TLSConfig();
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(c.TLSCA, ca);  // written back into the record
  // Exactly the authority of the file, nothing else of it.
  EXPECT_EQ(params->RootCAsPEM, pki_->caPEM());
  EXPECT_FALSE(params->InsecureSkipVerify);
  EXPECT_TRUE(params->RenegotiationRefused);
  EXPECT_EQ(params->ClientCertPEM, "");

  // With both keys only the "tls_" file is read.
  tls::ClientConfig both;
  both.TLSCA = ca;
  both.SSLCA = dir_.file("missing.pem");
  auto [p2, e2] = both.TLSConfig();
  EXPECT_FALSE(e2) << e2.message();
  EXPECT_EQ(both.TLSCA, ca);

  tls::ClientConfig pair;
  pair.SSLCert = dir_.write("c.pem", pki_->clientPEM());
  pair.SSLKey = dir_.write("k.pem", pki_->clientKeyPEM());
  auto [p3, e3] = pair.TLSConfig();
  ASSERT_FALSE(e3) << e3.message();
  EXPECT_EQ(pair.TLSCert, pair.SSLCert);
  EXPECT_EQ(pair.TLSKey, pair.SSLKey);
  EXPECT_EQ(p3->ClientCertPEM, pki_->clientPEM());
  EXPECT_FALSE(p3->RootCAsPEM.has_value());
}

TEST_F(TLSSettings, SkipVerifyAloneAndHalfPairs) {
  tls::ClientConfig insecure;
  insecure.InsecureSkipVerify = true;
  auto [p1, e1] = insecure.TLSConfig();
  ASSERT_FALSE(e1);
  ASSERT_TRUE(p1.has_value());
  EXPECT_TRUE(p1->InsecureSkipVerify);
  EXPECT_FALSE(p1->RootCAsPEM.has_value());  // system roots
  EXPECT_EQ(p1->ClientCertPEM, "");

  // A certificate without a key (even a missing file) is no error and no
  // client certificate.
  tls::ClientConfig certOnly;
  certOnly.TLSCert = dir_.file("absent-cert.pem");
  EXPECT_TRUE(certOnly.IsConfSet());
  auto [p2, e2] = certOnly.TLSConfig();
  EXPECT_FALSE(e2);
  ASSERT_TRUE(p2.has_value());
  EXPECT_EQ(p2->ClientCertPEM, "");
  EXPECT_FALSE(p2->InsecureSkipVerify);
  EXPECT_FALSE(p2->RootCAsPEM.has_value());
}

TEST_F(TLSSettings, ClientChainAndKey) {
  tls::ClientConfig c;
  c.TLSCert = dir_.write("chain.pem", pki_->clientPEM() + pki_->caPEM());
  c.TLSKey = dir_.write("key.pem", "comment\n" + pki_->clientKeyPEM());
  auto [params, err] = c.TLSConfig();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(params->ClientCertPEM, pki_->clientPEM() + pki_->caPEM());
  EXPECT_NE(params->ClientKeyPEM.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
}

TEST_F(TLSSettings, Errors) {
  const std::string cert = dir_.write("c.pem", pki_->clientPEM());
  const std::string key = dir_.write("k.pem", pki_->clientKeyPEM());
  const std::string other = dir_.write("other.pem", pki_->otherKeyPEM());
  const std::string keyOnly = dir_.write("keyonly.pem", pki_->clientKeyPEM());
  const std::string encrypted = dir_.write("enc.pem", pki_->encryptedClientKeyPEM());
  const std::string junk = dir_.write("junk.pem", "not a certificate\n");
  const std::string missing = dir_.file("nope.pem");
  const std::string badBody =
      dir_.write("bad.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");

  struct Case {
    std::string ca, cert, key, want;
  } cases[] = {
      {missing, "", "", "could not read certificate \"" + missing + "\": open " + missing +
                            ": no such file or directory"},
      {dir_.path(), "", "", "could not read certificate \"" + dir_.path() + "\": read " + dir_.path() +
                                ": is a directory"},
      {keyOnly, "", "", "could not parse any PEM certificates \"" + keyOnly + "\""},
      {junk, "", "", "could not parse any PEM certificates \"" + junk + "\""},
      {badBody, "", "", "could not parse any PEM certificates \"" + badBody + "\""},
      {"", cert, other, "could not load keypair " + cert + ":" + other + ": tls: private key does not match public key"},
      {"", cert, missing,
       "could not load keypair " + cert + ":" + missing + ": open " + missing + ": no such file or directory"},
      {"", missing, key,
       "could not load keypair " + missing + ":" + key + ": open " + missing + ": no such file or directory"},
      {"", keyOnly, key,
       "could not load keypair " + keyOnly + ":" + key +
           ": tls: failed to find any \"CERTIFICATE\" PEM block in certificate input"},
      {"", cert, cert,
       "could not load keypair " + cert + ":" + cert +
           ": tls: failed to find any PEM block with type ending in \"PRIVATE KEY\" in key input"},
      {"", cert, encrypted, "could not load keypair " + cert + ":" + encrypted + ": tls: failed to parse private key"},
      {"", badBody, key, "could not load keypair " + badBody + ":" + key + ": x509: malformed certificate"},
      // The authorities are checked before the pair.
      {missing, cert, other, "could not read certificate \"" + missing + "\": open " + missing +
                                 ": no such file or directory"},
  };
  for (const auto& c : cases) {
    tls::ClientConfig cfg;
    cfg.TLSCA = c.ca;
    cfg.TLSCert = c.cert;
    cfg.TLSKey = c.key;
    auto [params, err] = cfg.TLSConfig();
    EXPECT_EQ(err.message(), c.want);
    EXPECT_FALSE(params.has_value()) << c.want;
  }
}

TEST(TLSNameTables, VersionsAndSuites) {
  EXPECT_EQ(tls::tlsVersionMap, (std::map<std::string, uint16_t>{
                                    {"TLS10", 0x0301}, {"TLS11", 0x0302}, {"TLS12", 0x0303}, {"TLS13", 0x0304}}));
  EXPECT_EQ(tls::tlsCipherMap.size(), 25u);
  EXPECT_EQ(tls::tlsCipherMap.at("TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305"), 0xCCA8);
  EXPECT_EQ(tls::tlsCipherMap.at("TLS_RSA_WITH_RC4_128_SHA"), 0x0005);
  EXPECT_EQ(tls::tlsCipherMap.at("TLS_CHACHA20_POLY1305_SHA256"), 0x1303);
}

}  // namespace
