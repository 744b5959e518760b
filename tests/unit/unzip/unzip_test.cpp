#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "unzip/unzip.hpp"
#include "utils/format.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::slurp;
using testsupport::spit;

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

uint32_t crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

constexpr uint8_t kUnix = 3, kMacOSX = 19, kFAT = 0, kNTFS = 11, kVFAT = 14;
constexpr uint32_t unixAttr(uint32_t mode) { return mode << 16; }

// Writes zip archives by hand (stored entries), so that the creator system,
// the external attributes, the names and the recorded CRC-32 are exactly
// what a test asks for.
class ZipBuilder {
 public:
  ZipBuilder& add(const std::string& name, const std::string& data, uint8_t creator, uint32_t attr,
                  bool badCrc = false) {
    entries_.push_back({name, data, creator, attr, crc32(data) ^ (badCrc ? 0xFFFFFFFFu : 0u)});
    return *this;
  }
  ZipBuilder& file(const std::string& name, const std::string& data, uint32_t mode = 0644) {
    return add(name, data, kUnix, unixAttr(S_IFREG | mode));
  }
  ZipBuilder& folder(const std::string& name) { return add(name, "", kUnix, unixAttr(S_IFDIR | 0755) | 0x10); }

  void write(const fs::path& path) const {
    std::string out, central;
    for (const auto& e : entries_) {
      const auto offset = static_cast<uint32_t>(out.size());
      u32(out, 0x04034b50);
      u16(out, 20), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0x21);
      u32(out, e.crc), u32(out, e.data.size()), u32(out, e.data.size());
      u16(out, e.name.size()), u16(out, 0);
      out += e.name + e.data;

      u32(central, 0x02014b50);
      u16(central, static_cast<uint16_t>(e.creator << 8 | 20)), u16(central, 20);
      u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0x21);
      u32(central, e.crc), u32(central, e.data.size()), u32(central, e.data.size());
      u16(central, e.name.size()), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0);
      u32(central, e.attr), u32(central, offset);
      central += e.name;
    }
    const auto cdOffset = static_cast<uint32_t>(out.size());
    out += central;
    u32(out, 0x06054b50);
    u16(out, 0), u16(out, 0), u16(out, entries_.size()), u16(out, entries_.size());
    u32(out, central.size()), u32(out, cdOffset), u16(out, 0);
    spit(path, out);
  }

 private:
  struct Entry {
    std::string name, data;
    uint8_t creator;
    uint32_t attr, crc;
  };
  static void u16(std::string& s, size_t v) {
    s += static_cast<char>(v & 0xff), s += static_cast<char>((v >> 8) & 0xff);
  }
  static void u32(std::string& s, size_t v) { u16(s, v & 0xffff), u16(s, (v >> 16) & 0xffff); }
  std::vector<Entry> entries_;
};

// <root>/pkg.zip is extracted into <root>/target; <root>/outside stands for
// everything that must stay untouched.
class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(outside());
    oldMask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(oldMask_);
  }

  fs::path zip() const { return root_ / "pkg.zip"; }
  fs::path target() const { return root_ / "target"; }
  fs::path outside() const { return root_ / "outside"; }

  utils::Error extract(const ZipBuilder& b) {
    b.write(zip());
    return unzip::Unzip(zip().string(), target().string());
  }

  // Every path under the sandbox root except the archive itself.
  std::vector<std::string> allPaths() const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (e.path() != zip()) found.push_back(fs::relative(e.path(), root_).string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  testsupport::TempDir tmp_;
  const fs::path root_{tmp_.path()};
  mode_t oldMask_ = 0;
};

TEST_F(UnzipTest, ModeBitsFollowTheCreatorSystem) {
  struct Case {
    const char* name;
    uint8_t creator;
    uint32_t attr;
    mode_t want;  // after the mask 022
  } cases[] = {
      {"unix-0755", kUnix, unixAttr(S_IFREG | 0755), 0755},
      {"unix-0640", kUnix, unixAttr(S_IFREG | 0640), 0640},
      {"unix-0777-masked", kUnix, unixAttr(S_IFREG | 0777), 0755},
      {"macos-0700", kMacOSX, unixAttr(S_IFREG | 0700), 0700},
      {"unix-link", kUnix, unixAttr(S_IFLNK | 0777), 0755},
      {"fat-plain", kFAT, 0x20, 0644},
      {"fat-readonly", kFAT, 0x01, 0444},
      {"ntfs-readonly", kNTFS, 0x21, 0444},
      {"vfat-plain", kVFAT, 0x00, 0644},
      {"ntfs-by-number-10", 10, 0x00, 0},  // not a DOS-like creator: no bits
      {"amiga", 1, unixAttr(S_IFREG | 0755), 0},
  };
  ZipBuilder b;
  for (const auto& c : cases) b.add(c.name, c.name, c.creator, c.attr);
  ASSERT_FALSE(extract(b)) << "extraction failed";
  for (const auto& c : cases) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target() / c.name))) << c.name;
    EXPECT_EQ(modeOf(target() / c.name), c.want) << c.name;
    EXPECT_EQ(slurp(target() / c.name), c.name);
  }
}

TEST_F(UnzipTest, FoldersFromNameAttributesOrUnixMode) {
  ZipBuilder b;
  b.add("slash-any-creator/", "", 1, 0)
      .add("dos-dir", "", kFAT, 0x10)
      .add("unix-dir", "", kUnix, unixAttr(S_IFDIR | 0700))
      .add("nested/deeper/", "", kUnix, unixAttr(S_IFDIR | 0755));
  ::umask(002);
  ASSERT_FALSE(extract(b));
  for (const char* d : {"slash-any-creator", "dos-dir", "unix-dir", "nested/deeper"}) {
    EXPECT_TRUE(fs::is_directory(target() / d)) << d;
    EXPECT_EQ(modeOf(target() / d), 0775) << d;  // folders are 0777 less the mask
  }
}

TEST_F(UnzipTest, SymbolicLinkEntryIsWrittenAsPlainFile) {
  ZipBuilder b;
  b.add("link", "../../etc/passwd", kUnix, unixAttr(S_IFLNK | 0777));
  ASSERT_FALSE(extract(b));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target() / "link")));
  EXPECT_EQ(slurp(target() / "link"), "../../etc/passwd");
}

TEST_F(UnzipTest, FolderMustBeListedBeforeItsFiles) {
  ZipBuilder b;
  b.folder("bin/").file("bin/agent", "agent").file("conf/settings", "x=1");
  auto err = extract(b);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("conf/settings"), std::string::npos) << err.message();
  EXPECT_EQ(slurp(target() / "bin" / "agent"), "agent");
  EXPECT_FALSE(fs::exists(target() / "conf"));
}

TEST_F(UnzipTest, CrcMismatchFailsAndEarlierEntriesStay) {
  ZipBuilder b;
  b.file("good", "fine").add("damaged", "payload", kUnix, unixAttr(S_IFREG | 0644), /*badCrc=*/true);
  auto err = extract(b);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("CRC"), std::string::npos) << err.message();
  EXPECT_NE(err.message().find("damaged"), std::string::npos) << err.message();
  EXPECT_EQ(slurp(target() / "good"), "fine");
}

TEST_F(UnzipTest, EntriesLeadingOutsideAreRefusedBeforeAnythingIsWritten) {
  const std::string absName = "/nrv-unzip-abs-" + std::to_string(::getpid());
  const std::vector<std::string> evil = {"../../etc/x", absName, "a/../../x", "../outside/x", "../outside/dir/",
                                         "..", "sub/../../target-sibling"};
  for (const auto& name : evil) {
    fs::remove_all(target());
    ZipBuilder b;
    b.file("first", "1");
    if (name.back() == '/') {
      b.folder(name);
    } else {
      b.file(name, "evil");
    }
    b.file("after", "2");
    auto err = extract(b);
    ASSERT_TRUE(err) << name;
    EXPECT_NE(err.message().find(utils::quote(name)), std::string::npos) << err.message();
    EXPECT_EQ(allPaths(), (std::vector<std::string>{"outside", "target", "target/first"})) << name;
    EXPECT_FALSE(fs::exists(absName)) << name;
  }
}

TEST_F(UnzipTest, DotDotThatStaysInsideIsAllowed) {
  ZipBuilder b;
  b.folder("a/").file("a/../b", "inside").folder("./");
  ASSERT_FALSE(extract(b));
  EXPECT_EQ(slurp(target() / "b"), "inside");
}

TEST_F(UnzipTest, ExistingLinksPointingOutsideAreNotWrittenThrough) {
  spit(outside() / "victim", "original");
  struct Case {
    const char* what;
    std::function<void()> prepare;
    ZipBuilder archive;
  };
  std::vector<Case> cases;
  cases.push_back({"parent folder link", [&] { fs::create_directory_symlink(outside(), target() / "logs"); },
                   ZipBuilder().file("logs/new", "evil")});
  cases.push_back({"file link", [&] {
                     fs::create_directories(target() / "bin");
                     fs::create_symlink(outside() / "victim", target() / "bin" / "norvanti");
                   },
                   ZipBuilder().folder("bin/").file("bin/norvanti", "evil")});
  cases.push_back({"dangling file link", [&] { fs::create_symlink(outside() / "created", target() / "f"); },
                   ZipBuilder().file("f", "evil")});
  cases.push_back({"folder entry through link", [&] { fs::create_directory_symlink(outside(), target() / "d"); },
                   ZipBuilder().folder("d/sub/")});
  for (auto& c : cases) {
    fs::remove_all(target());
    fs::create_directories(target());
    c.prepare();
    auto err = extract(c.archive);
    ASSERT_TRUE(err) << c.what;
    EXPECT_NE(err.message().find("symbolic link"), std::string::npos) << err.message();
    std::vector<std::string> outsideNow;
    for (const auto& e : fs::directory_iterator(outside())) outsideNow.push_back(e.path().filename());
    EXPECT_EQ(outsideNow, std::vector<std::string>{"victim"}) << c.what;
    EXPECT_EQ(slurp(outside() / "victim"), "original") << c.what;
  }
}

TEST_F(UnzipTest, LinksInsideTheTargetAreFollowed) {
  fs::create_directories(target() / "real");
  fs::create_directory_symlink("real", target() / "alias");
  spit(target() / "real" / "f", "old");
  fs::create_symlink("real/f", target() / "flink");
  ZipBuilder b;
  b.file("alias/x", "via alias").file("flink", "new");
  ASSERT_FALSE(extract(b));
  EXPECT_EQ(slurp(target() / "real" / "x"), "via alias");
  EXPECT_EQ(slurp(target() / "real" / "f"), "new");
  EXPECT_TRUE(fs::is_symlink(target() / "flink"));
}

TEST_F(UnzipTest, OverwritesInPlaceKeepingModeAndOtherFiles) {
  fs::create_directories(target() / "bin");
  spit(target() / "bin" / "agent", "an older and longer content");
  fs::permissions(target() / "bin" / "agent", fs::perms(0600));
  spit(target() / "keep.txt", "mine");
  ZipBuilder b;
  b.folder("bin/").file("bin/agent", "new", 0755).file("bin/fresh", "f", 0700);
  ASSERT_FALSE(extract(b));
  EXPECT_EQ(slurp(target() / "bin" / "agent"), "new");
  EXPECT_EQ(modeOf(target() / "bin" / "agent"), 0600);
  EXPECT_EQ(modeOf(target() / "bin" / "fresh"), 0700);
  EXPECT_EQ(slurp(target() / "keep.txt"), "mine");
}

TEST_F(UnzipTest, TargetFolderIsCreatedWithParents) {
  ZipBuilder().file("f", "x").write(zip());
  ASSERT_FALSE(unzip::Unzip(zip().string(), (target() / "a" / "b").string()));
  EXPECT_EQ(slurp(target() / "a" / "b" / "f"), "x");
}

TEST_F(UnzipTest, UnreadableArchivesFail) {
  spit(zip(), "this is not a zip archive at all, just text\n");
  EXPECT_TRUE(unzip::Unzip(zip().string(), target().string()));
  EXPECT_TRUE(unzip::Unzip((root_ / "missing.zip").string(), target().string()));
  spit(zip(), "");
  EXPECT_TRUE(unzip::Unzip(zip().string(), target().string()));
}

// A deflated entry larger than the copy buffer comes out byte for byte.
TEST_F(UnzipTest, LargeCompressedEntryRoundTrips) {
  std::string data(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 rng(42);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 7 == 0 ? rng() : 'a' + i % 13);
  int zerr = 0;
  zip_t* za = zip_open(zip().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  ASSERT_NE(za, nullptr);
  zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
  ASSERT_NE(src, nullptr);
  zip_int64_t idx = zip_file_add(za, "big.bin", src, ZIP_FL_ENC_UTF_8);
  ASSERT_GE(idx, 0);
  zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 9);
  zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, unixAttr(S_IFREG | 0640));
  ASSERT_EQ(zip_close(za), 0);
  ASSERT_FALSE(unzip::Unzip(zip().string(), target().string()));
  EXPECT_TRUE(slurp(target() / "big.bin") == data);
  EXPECT_EQ(modeOf(target() / "big.bin"), 0640);
}

}  // namespace
