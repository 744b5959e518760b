#include <gtest/gtest.h>

#include "config/records.hpp"
#include "security/crypto.hpp"
#include "support/gcm_seal.hpp"
#include "support/stand_ins.hpp"

namespace {

using testsupport::sealHex;

// An uninstall on a machine whose system_profiler reports kSerial.
class TenantInfo : public testing::Test {
 protected:
  static constexpr const char* kSerial = "C02TEST-SER 1";
  testsupport::TempDir dir;
  // Prefixing dir lets the system_profiler script written into it be found ahead of any other one.
  testsupport::PathPrefix prefix{dir.path()};
  std::string key = security::keyFromSerial(kSerial);
  config::Config cfg;

  void SetUp() override {
    // SetUp runs after the member initializers, so dir already exists when the hardware report is
    // written; TenentInfo is replaced so each test starts from zeroed fields.
    testsupport::writeSystemProfiler(dir, testsupport::hardwareReport(kSerial));
    cfg.TenentInfo = std::make_shared<config::TenentDetails>();
  }

  std::string writeAssetInfo(const std::string& lines) {
    // Every file starts with a windowsservice_name line, so the entries under test are never the
    // first line.
    return dir.write("conf/assetinfo.conf", "windowsservice_name = \"com.norvanti.rmm.plist\"\n" + lines);
  }
  static std::string entry(const std::string& name, const std::string& value) {
    // For name "a" and value "1" this yields the line a = "1" followed by a newline.
    return name + " = \"" + value + "\"\n";
  }

  struct Outcome {
    std::string err, printed;
  };
  Outcome run(const std::string& path) {
    // Only standard output produced during GetTenantInfo is captured; an empty message means no
    // error.
    testing::internal::CaptureStdout();
    auto err = cfg.GetTenantInfo(path);
    return {err.message(), testing::internal::GetCapturedStdout()};
  }
};

TEST_F(TenantInfo, AllThreeValues) {
  auto path = writeAssetInfo(entry("encasset_id", sealHex(key, "4400123")) + entry("enctenent_id", sealHex(key, "-17")) +
                             entry("encseckey_id", sealHex(key, "sec-Key/42=")) + entry("enc_type", "AES"));
  auto r = run(path);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(cfg.TenentInfo->AssetId, 4400123);
  EXPECT_EQ(cfg.TenentInfo->TenentId, -17);
  EXPECT_EQ(cfg.TenentInfo->SecKey, "sec-Key/42=");
  EXPECT_EQ(cfg.TenentInfo->EncType, "AES");
  // ClientId is not in the file and stays at its default of 0.
  EXPECT_EQ(cfg.TenentInfo->ClientId, 0);
}

TEST_F(TenantInfo, MissingSecurityKeyIsNoError) {
  // EncType starts blank and the file has no enc_type line, yet it ends empty, so the field is
  // overwritten rather than kept; the missing key only prints a line and returns no error.
  cfg.TenentInfo->EncType = "  ";
  auto path = writeAssetInfo(entry("encasset_id", sealHex(key, "1")) + entry("enctenent_id", sealHex(key, "2")));
  auto r = run(path);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.printed, "E! cannot find the the encseckey_id(securityKey) field in assetinfo.conf file\n");
  EXPECT_EQ(cfg.TenentInfo->AssetId, 1);
  EXPECT_EQ(cfg.TenentInfo->TenentId, 2);
  EXPECT_EQ(cfg.TenentInfo->SecKey, "");
  EXPECT_EQ(cfg.TenentInfo->EncType, "");
}

TEST_F(TenantInfo, AssetNumberConversionIsStrict) {
  struct Case {
    std::string plain;
    std::string err;  // empty: converts
    int64_t value = 0;
  } cases[] = {
      {"+5", "", 5},
      {"9223372036854775807", "", INT64_MAX},
      {"-9223372036854775808", "", INT64_MIN},
      {"12345\n", R"(Error parsing tenent assetId: strconv.ParseInt: parsing "12345\n": invalid syntax)"},
      {" 1", R"(Error parsing tenent assetId: strconv.ParseInt: parsing " 1": invalid syntax)"},
      {"", R"(Error parsing tenent assetId: strconv.ParseInt: parsing "": invalid syntax)"},
      {"-", R"(Error parsing tenent assetId: strconv.ParseInt: parsing "-": invalid syntax)"},
      {"0x10", R"(Error parsing tenent assetId: strconv.ParseInt: parsing "0x10": invalid syntax)"},
      {"1_000", R"(Error parsing tenent assetId: strconv.ParseInt: parsing "1_000": invalid syntax)"},
      {"9223372036854775808",
       R"(Error parsing tenent assetId: strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
  };
  // Accepted: a leading plus and both 64-bit limits; rejected as invalid syntax: whitespace, an
  // empty or lone sign, a hex prefix and underscores; one past INT64_MAX is out of range.
  for (const auto& c : cases) {
    // A fresh TenentInfo per case keeps a value decoded in an earlier case from passing a later
    // check.
    cfg.TenentInfo = std::make_shared<config::TenentDetails>();
    auto path = writeAssetInfo(entry("encasset_id", sealHex(key, c.plain)) + entry("enctenent_id", sealHex(key, "7")) +
                               entry("encseckey_id", ""));
    auto r = run(path);
    EXPECT_EQ(r.err, c.err) << c.plain;
    if (c.err.empty()) {
      EXPECT_EQ(cfg.TenentInfo->AssetId, c.value) << c.plain;
      EXPECT_EQ(r.printed, "") << c.plain;
    } else {
      EXPECT_EQ(r.printed, "E! Tampered [tenent] assetId info\n") << c.plain;
      // After the asset number fails, the tenant value is never decoded, so TenentId stays 0.
      EXPECT_EQ(cfg.TenentInfo->TenentId, 0) << "stopped before the tenant number";
    }
  }
}

TEST_F(TenantInfo, TamperedOrForeignValues) {
  std::string damaged = sealHex(key, "4400123");
  // The expected error is an authentication failure rather than a hex error, so the bytes decoded
  // before the inserted character still reach decryption.
  damaged.insert(damaged.size() - 6, "q");  // decoding stops there
  // Values sealed with a key from another serial fail authentication under this machine's key.
  const std::string foreign = security::keyFromSerial("C02OTHERMAC");
  const std::string auth = "cipher: message authentication failed";

  struct Case {
    std::string name, lines, printed, err;
    int64_t assetId, tenentId;
  } cases[] = {
      {"damaged asset", entry("encasset_id", damaged) + entry("enctenent_id", sealHex(key, "9")),
       "E! cannot find the the encseckey_id(securityKey) field in assetinfo.conf file\n"
       "E! Tampered [tenent] assetId info\n",
       "Error in decrypting tenent assetId: " + auth, 0, 0},
      {"asset from another Mac", entry("encasset_id", sealHex(foreign, "1")) + entry("enctenent_id", sealHex(key, "9")) +
                                     entry("encseckey_id", sealHex(key, "k")),
       "E! Tampered [tenent] assetId info\n", "Error in decrypting tenent assetId: " + auth, 0, 0},
      {"tenant from another Mac", entry("encasset_id", sealHex(key, "1")) + entry("enctenent_id", sealHex(foreign, "9")) +
                                      entry("encseckey_id", sealHex(key, "k")),
       "E! Tampered [tenent]  tenentId info\n", "Error parsing tenent tenentId: " + auth, 1, 0},
      {"tenant not a number", entry("encasset_id", sealHex(key, "1")) + entry("enctenent_id", sealHex(key, "9a")) +
                                  entry("encseckey_id", sealHex(key, "k")),
       "E! Tampered [tenent]  tenentId info\n",
       R"(Error parsing tenent tenentId: strconv.ParseInt: parsing "9a": invalid syntax)", 1, 0},
      {"security key from another Mac", entry("encasset_id", sealHex(key, "1")) + entry("enctenent_id", sealHex(key, "9")) +
                                            entry("encseckey_id", sealHex(foreign, "k")),
       "E! Tampered [tenent]  SecKey info\n", "Error parsing tenent SecKey: " + auth, 1, 9},
      {"short asset value", entry("encasset_id", "00ff") + entry("enctenent_id", sealHex(key, "9")) +
                                entry("encseckey_id", sealHex(key, "k")),
       "E! Tampered [tenent] assetId info\n",
       "Error in decrypting tenent assetId: malformed ciphertext: shorter than the 12-byte nonce", 0, 0},
  };
  // All missing-key lines print before any Tampered line; a failure keeps earlier numbers (AssetId
  // 1, or 1 and 9) but stops later ones; the tenant and key messages have two spaces after
  // "[tenent]"; "00ff" is two bytes, shorter than the 12-byte nonce.
  for (const auto& c : cases) {
    cfg.TenentInfo = std::make_shared<config::TenentDetails>();
    auto r = run(writeAssetInfo(c.lines));
    EXPECT_EQ(r.printed, c.printed) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(cfg.TenentInfo->AssetId, c.assetId) << c.name;
    EXPECT_EQ(cfg.TenentInfo->TenentId, c.tenentId) << c.name;
    // SecKey stays empty in every case, including the one where only the key itself fails.
    EXPECT_EQ(cfg.TenentInfo->SecKey, "") << c.name;
  }
}

TEST_F(TenantInfo, MissingFileReportsEveryKeyAndFailsOnTheAssetNumber) {
  auto r = run(dir.file("conf/nothing.conf"));
  EXPECT_NE(r.printed.find("E! [uninstaller] Unable to get assetinfo.  "), std::string::npos) << r.printed;
  EXPECT_TRUE(r.printed.ends_with("E! cannot find the the encasset_id(assetId) field in assetinfo.conf file\n"
                                  "E! cannot find the the enctenent_id(tenentId) field in assetinfo.conf file\n"
                                  "E! cannot find the the encseckey_id(securityKey) field in assetinfo.conf file\n"
                                  "E! Tampered [tenent] assetId info\n"))
      << r.printed;
  // With no file, the absent asset value fails with the same too-short-ciphertext error as a
  // two-byte value.
  EXPECT_EQ(r.err, "Error in decrypting tenent assetId: malformed ciphertext: shorter than the 12-byte nonce");
}

TEST_F(TenantInfo, UnreadableSerialStopsBeforeDecrypting) {
  dir.script("system_profiler", "echo 'no hardware' >&2; exit 1");
  auto path = writeAssetInfo(entry("encasset_id", sealHex(key, "1")) + entry("enctenent_id", sealHex(key, "2")) +
                             entry("encseckey_id", sealHex(key, "k")));
  auto r = run(path);
  EXPECT_EQ(r.printed,
            "E! error while fetching hardware info exit status 1\n"
            "E! Error in fetching GetSerialNumber The HardwareInfo map is []\n"
            "E! Unable to fetch the key error in fetching the SerialNumber\n"
            "E! Unable to get the key from the machine\n");
  EXPECT_EQ(r.err, "Error in geting encrypt  key: error in fetching the SerialNumber");
  EXPECT_EQ(cfg.TenentInfo->AssetId, 0);
  // AssetId stays 0, but the encrypted asset text has already been stored from the file.
  EXPECT_FALSE(cfg.TenentInfo->EncAssetId.empty());
}

}  // namespace
