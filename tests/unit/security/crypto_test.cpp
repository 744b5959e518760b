#include <gtest/gtest.h>

#include "security/crypto.hpp"
#include "security/key_constant.hpp"
#include "support/gcm_seal.hpp"
#include "support/stand_ins.hpp"

namespace {

using testsupport::sealHex;
using testsupport::toHex;

const std::string kConstant = NORVANTI_KEY_CONSTANT;

TEST(Key, ConstantIsTheBuildSetting) {
  EXPECT_EQ(security::keyConstant(), kConstant);
  ASSERT_EQ(kConstant.size(), 16u);
}

TEST(Key, FirstSixteenLettersAndDigitsOfSerialAndConstant) {
  struct Case {
    std::string serial, keyText;
  } cases[] = {
      {"C02X12Y", "C02X12Y" + kConstant.substr(0, 9)},
      {"C02X-12 Y", "C02X12Y" + kConstant.substr(0, 9)},
      {" c02x_12.y\t", "c02x12y" + kConstant.substr(0, 9)},
      {"", kConstant},
      {"--- ", kConstant},
      {"\xc3\xa9" "C0", "C0" + kConstant.substr(0, 14)},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOP"},
  };
  // Only the ASCII letters and digits of the serial are kept, in their original case. The constant
  // is appended and the result cut to 16 characters before hex encoding. So "C02X-12 Y" keeps 7
  // characters and takes 9 from the constant, while a serial with 16 or more usable characters
  // uses none of the constant.
  for (const auto& c : cases) {
    std::string key = security::keyFromSerial(c.serial);
    EXPECT_EQ(key, toHex(c.keyText)) << c.serial;
    // Sixteen characters give 32 lower-case hex digits, the text of a 16-byte AES-128 key.
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

class GetKey : public testing::Test {
 protected:
  testsupport::TempDir dir;
  testsupport::PathPrefix prefix{dir.path()};
};

TEST_F(GetKey, EncryptionTypeDoesNotMatter) {
  testsupport::writeSystemProfiler(dir, testsupport::hardwareReport("C02X-12 Y"));
  for (std::string encType : {"", "aes-gcm", "anything else"}) {
    auto [key, err] = security::GetKey(encType);
    EXPECT_FALSE(err) << encType;
    // The same key comes back whatever encryption type is passed.
    EXPECT_EQ(key, toHex("C02X12Y" + kConstant.substr(0, 9))) << encType;
  }
}

TEST_F(GetKey, SerialFailureIsReportedOnStandardOutput) {
  dir.script("system_profiler", "exit 1");
  testing::internal::CaptureStdout();
  auto [key, err] = security::GetKey("");
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(key, "");
  EXPECT_EQ(err.message(), "error in fetching the SerialNumber");
  // The failure is printed to standard output as the last line, after whatever output came before
  // it.
  EXPECT_TRUE(printed.ends_with("\nE! Unable to fetch the key error in fetching the SerialNumber\n")) << printed;
}

TEST(HexPrefix, StopsAtTheFirstNonHexDigit) {
  struct Case {
    std::string hex, bytes;
  } cases[] = {
      {"", ""},         {"0aFf", "\x0a\xff"}, {"0aF", "\x0a"}, {"0ag1ff", "\x0a"},
      {"zz00", ""},     {"0a 1b", "\x0a"},    {"7", ""},      {"00ff\n", std::string("\x00\xff", 2)},
  };
  // decodeHexPrefix reads pairs of hex digits in either case and stops at the first character that
  // is not one, dropping an unpaired last digit. So "0aF" gives one byte and "7" gives none.
  for (const auto& c : cases) EXPECT_EQ(security::decodeHexPrefix(c.hex), c.bytes) << c.hex;
}

// Test Case 2 of the GCM specification: zero key, zero nonce, 16 zero bytes.
TEST(Decrypt, KnownAnswer) {
  auto [plain, err] = security::Decrypt(
      "000000000000000000000000"
      "0388dace60b6a392f328c2b971b2fe78"
      "AB6E47D42CEC13BDF53A67B21257BDDF",
      "00000000000000000000000000000000");
  // The value's digits mix cases, so upper-case hex is accepted in the sealed value.
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(plain, std::string(16, '\0'));
}

TEST(Decrypt, RoundTripForEveryKeySize) {
  // Key texts of 32, 48 and 64 hex digits give 16-, 24- and 32-byte keys, covering AES-128,
  // AES-192 and AES-256; an empty plain text is included.
  for (const std::string& key : {security::keyFromSerial("C02X12Y"), std::string(48, 'a'), std::string(64, '7')}) {
    for (const std::string plain : {"1234567890", "", "a secret key with\nline end"}) {
      auto [opened, err] = security::Decrypt(sealHex(key, plain), key);
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(opened, plain);
    }
  }
}

TEST(Decrypt, Failures) {
  const std::string key = security::keyFromSerial("C02X12Y");
  const std::string sealed = sealHex(key, "9876543210");
  std::string flipped = sealed;
  // Hex digit 30 lies in the cipher text, after the 24 digits of the nonce, so changing it must
  // fail authentication.
  flipped[30] = flipped[30] == '0' ? '1' : '0';
  std::string cutByNonHex = sealed;
  // A non-hex digit near the end cuts decoding short. The tag is therefore lost, and
  // authentication fails rather than producing a format error.
  cutByNonHex[sealed.size() - 4] = 'x';
  const std::string kAuth = "cipher: message authentication failed";
  const std::string kShort = "malformed ciphertext: shorter than the 12-byte nonce";

  struct Case {
    std::string name, value, key, err;
  } cases[] = {
      {"damaged", flipped, key, kAuth},
      {"non-hex near the end", cutByNonHex, key, kAuth},
      {"other machine", sealed, security::keyFromSerial("C02OTHER"), kAuth},
      {"empty", "", key, kShort},
      {"eleven bytes", std::string(22, 'a'), key, kShort},
      {"shorter than the tag", sealed.substr(0, 24 + 30), key, kAuth},
      {"nonce only", sealed.substr(0, 24), key, kAuth},
      {"short key", sealed, key.substr(0, 30), "crypto/aes: invalid key size 15"},
      {"key cut by non-hex", sealed, key.substr(0, 10) + "g" + key.substr(11), "crypto/aes: invalid key size 5"},
      {"no key", sealed, "", "crypto/aes: invalid key size 0"},
  };
  // Fewer than 12 decoded bytes give the short-input error, while 12 or more bytes that are too
  // few for the tag still fail authentication. The key is decoded the same way, so 30 digits give
  // 15 bytes and a 'g' at index 10 leaves 5, which AES refuses by size.
  for (const auto& c : cases) {
    auto [plain, err] = security::Decrypt(c.value, c.key);
    EXPECT_EQ(err.message(), c.err) << c.name;
    EXPECT_EQ(plain, "") << c.name;
  }
}

}  // namespace
