/*
 * Tests hashFileMD5 and CheckMD5Sum against real files written into a per-fixture temporary
 * directory. The fixture's file helper writes the given bytes and returns the path, which the
 * tests pass straight to the functions. The tests cover known digests, including input larger than
 * one read buffer, a missing file, exact string matching of the expected sum, and the error and
 * single stderr line produced when the file cannot be read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/md5.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

class Md5Test : public ::testing::Test {
 protected:
  // The temporary ofstream is destroyed at the end of the statement, so the content is flushed and
  // the file closed before the path is returned and hashed; binary mode keeps the bytes unchanged.
  std::string file(const std::string& name, const std::string& content) {
    auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  testsupport::TempDir tmp_;
  // Members are initialized in declaration order, so dir_ is built from tmp_ only after the
  // TempDir exists.
  const fs::path dir_{tmp_.path()};
};

TEST_F(Md5Test, DigestOfKnownContents) {
  struct Case {
    std::string content, md5;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      // More than one read buffer: the RFC 1321 million-'a' vector.
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  // Every case reuses the name "f", and ofstream truncates by default, so each case hashes only
  // its own content.
  for (const auto& c : cases) {
    auto [sum, err] = config::hashFileMD5(file("f", c.content));
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(sum, c.md5);
  }
}

TEST_F(Md5Test, MissingFileIsAnError) {
  auto [sum, err] = config::hashFileMD5((dir_ / "missing").string());
  EXPECT_TRUE(err);
  EXPECT_EQ(sum, "");
}

TEST_F(Md5Test, CheckComparesByteForByte) {
  const auto path = file("pkg.zip", "abc");
  struct Case {
    std::string expected;
    bool match;
  } cases[] = {
      {"900150983cd24fb0d6963f7d28e17f72", true},
      {"900150983CD24FB0D6963F7D28E17F72", false},
      {"900150983cd24fb0d6963f7d28e17f72\n", false},
      {" 900150983cd24fb0d6963f7d28e17f72", false},
      {"900150983cd24fb0d6963f7d28e17f7", false},
      {"", false},
  };
  // Uppercase hex, a trailing newline, a leading space, a digest one character short and an empty
  // string all fail to match, yet none is an error, because the file itself is readable.
  for (const auto& c : cases) {
    auto [match, err] = config::CheckMD5Sum(path, c.expected);
    EXPECT_FALSE(err) << c.expected;
    EXPECT_EQ(match, c.match) << "[" << c.expected << "]";
  }
}

TEST_F(Md5Test, UnreadableFileGivesTheChecksumErrorAndOneInformationLine) {
  const auto missing = (dir_ / "patch_1.zip").string();
  testing::internal::CaptureStderr();
  auto [match, err] = config::CheckMD5Sum(missing, "d41d8cd98f00b204e9800998ecf8427e");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(match);
  EXPECT_EQ(err.message(), "Error while checking MD5Sum");
  EXPECT_NE(log.find("E! Error while getting MD5Sum for the file  " + missing), std::string::npos) << log;
  EXPECT_NE(log.find("info"), std::string::npos) << log;
  // Exactly one newline in the captured stderr means the error text and the "info" text must share
  // one single line.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
