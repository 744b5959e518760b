/*
 * Tests reading an asset-info file and carrying an earlier one over to the installed location.
 * installer::ReadAssetInfo parses key = "value" lines into config::KeyValue, reporting whether a
 * map was produced and any error on stderr. installer::copyOldConfFile copies a source file byte
 * for byte onto the destination and returns the two service names it holds; it prints failures on
 * stdout. Each test runs in its own temporary root whose destination file SetUp pre-fills, so an
 * untouched destination can be told apart from a copied one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "installer/asset_info.hpp"
#include "installer/install.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::slurp;
using testsupport::spit;

// Holds both service-name keys plus two others; the others show that the whole file is copied, not
// just the names.
const std::string kOldConf =
    "windowsservice_name = \"com.old.rmm.plist\"\n"
    "windowsservice_name_updmgr = \"com.old.updatemgr.plist\"\n"
    "encasset_id = \"abc123\"\n"
    "custom_key = \"kept\"\n";

// <root>/agent/conf/assetinfo.conf is the destination; <root>/old.conf the
// earlier file.
class AssetInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "agent" / "conf");
    // Package content the carry-over is expected to replace, or to leave alone when it fails
    // early.
    spit(dest(), "windowsservice_name = \"from.package.plist\"\n");
  }

  fs::path dest() const { return root_ / "agent" / "conf" / "assetinfo.conf"; }
  fs::path old() const { return root_ / "old.conf"; }

  // Runs the carry-over and returns what it printed on standard output.
  std::string carry(const std::string& source, installer::ServiceNames& names, std::string destination = {}) {
    testing::internal::CaptureStdout();
    // An empty destination argument means the fixture's own destination file.
    names = installer::copyOldConfFile(destination.empty() ? dest().string() : destination, source);
    return testing::internal::GetCapturedStdout();
  }

  testsupport::TempDir tmp_;
  const fs::path root_{tmp_.path()};
};

// Leading blanks and a CRLF ending are dropped. Lines without " = " and section headers are
// skipped. The value is taken between the first and second separators with its double quotes
// removed, so "a"b" becomes ab and the "dropped" part is lost. An empty file yields an empty map
// and no error.
TEST_F(AssetInfoTest, ReadsTheFileWithTheKeyValueRules) {
  spit(old(), "  windowsservice_name = \"com.norvanti.rmm.plist\"\r\n"
              "nospace=\"x\"\n"
              "[section]\n"
              "quoted = \"a\"b\" = dropped\n");
  auto info = installer::ReadAssetInfo(old().string());
  EXPECT_FALSE(info.err);
  EXPECT_TRUE(info.present);
  EXPECT_EQ(info.map, (config::KeyValue{{"windowsservice_name", "com.norvanti.rmm.plist"}, {"quoted", "ab"}}));

  spit(old(), "");
  info = installer::ReadAssetInfo(old().string());
  EXPECT_FALSE(info.err);
  EXPECT_TRUE(info.present);
  EXPECT_TRUE(info.map.empty());
}

// A missing file still counts as present, with an empty map. The returned error has fixed text,
// while the stderr line names the full path.
TEST_F(AssetInfoTest, MissingFileGivesEmptyMapAndFixedError) {
  const std::string path = (root_ / "other.conf").string();
  testing::internal::CaptureStderr();
  auto info = installer::ReadAssetInfo(path);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(info.present);
  EXPECT_TRUE(info.map.empty());
  EXPECT_EQ(info.err.message(), "assetinfo.conf - File Not Found");
  EXPECT_NE(log.find("E! File Not Exists : " + path + "\n"), std::string::npos) << log;
}

// A directory opens but the read fails, so no map is produced; the log carries the path and the
// system reason.
TEST_F(AssetInfoTest, UnreadableFileGivesNoMap) {
  const std::string path = (root_ / "agent").string();  // a folder: opens, cannot be read
  testing::internal::CaptureStderr();
  auto info = installer::ReadAssetInfo(path);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(info.present);
  EXPECT_TRUE(info.err);
  EXPECT_NE(log.find("E! Reading File: " + path + ", read " + path + ": is a directory"), std::string::npos) << log;
}

TEST_F(AssetInfoTest, CarryOverCopiesByteForByteAndReturnsTheNames) {
  spit(old(), kOldConf);
  // Mode 0600 on the existing destination shows the copy writes into that file rather than
  // replacing it.
  fs::permissions(dest(), fs::perms(0600));
  installer::ServiceNames names;
  EXPECT_EQ(carry(old().string(), names), "");
  EXPECT_EQ(names.agent, "com.old.rmm.plist");
  EXPECT_EQ(names.updmgr, "com.old.updatemgr.plist");
  EXPECT_EQ(slurp(dest()), kOldConf);
  EXPECT_EQ(fs::status(dest()).permissions(), fs::perms(0600));  // an existing destination keeps its mode

  // A key missing from the source gives an empty name, not the previous call's value.
  spit(old(), "windowsservice_name_updmgr = \"only.updmgr.plist\"\n");
  carry(old().string(), names);
  EXPECT_EQ(names.agent, "");
  EXPECT_EQ(names.updmgr, "only.updmgr.plist");

  // An empty source empties the destination and yields no names.
  spit(old(), "");
  carry(old().string(), names);
  EXPECT_EQ(names.agent + names.updmgr, "");
  EXPECT_EQ(slurp(dest()), "");
}

// Each failure clears names preset to "x" and "y". Failures at opening the source or creating the
// destination leave it untouched. A directory source fails only while copying, after the
// destination was opened, so the destination has changed.
TEST_F(AssetInfoTest, CarryOverFailuresArePrintedAndGiveNoNames) {
  struct Case {
    std::string source, destination, line;
    bool destinationUntouched;
  } cases[] = {
      {(root_ / "missing.conf").string(), "", "E! [installer] copyOldConfFile-Open: open ", true},
      {"", "", "E! [installer] copyOldConfFile-Open: open : no such file or directory", true},
      {old().string(), (root_ / "nofolder" / "assetinfo.conf").string(),
       "E! [installer] copyOldConfFile-Create: open ", true},
      {root_.string(), "", "E! [installer] copyOldConfFile-Copy: read " + root_.string() + ": is a directory",
       false},
  };
  for (const auto& c : cases) {
    spit(old(), kOldConf);
    spit(dest(), "package content\n");
    installer::ServiceNames names{"x", "y"};
    const std::string out = carry(c.source, names, c.destination);
    // rfind(prefix, 0) == 0 checks that the printed text starts with the stage-tagged message.
    EXPECT_EQ(out.rfind(c.line, 0), 0u) << out;
    EXPECT_EQ(names.agent + names.updmgr, "") << out;
    EXPECT_EQ(slurp(dest()) == "package content\n", c.destinationUntouched) << out;
  }
}

// The destination reached by its own path, a ".." spelling, a symlink or a hard link is recognised
// as the same file. It is not rewritten, yet its service names are still read and returned.
TEST_F(AssetInfoTest, SourceThatIsTheDestinationIsLeftAsItIs) {
  spit(dest(), kOldConf);
  fs::create_symlink(dest(), root_ / "link.conf");
  fs::create_hard_link(dest(), root_ / "hard.conf");
  const std::string spellings[] = {dest().string(), (root_ / "agent" / "conf" / ".." / "conf" / "assetinfo.conf").string(),
                                   (root_ / "link.conf").string(), (root_ / "hard.conf").string()};
  for (const auto& source : spellings) {
    installer::ServiceNames names;
    const std::string out = carry(source, names);
    EXPECT_EQ(out, "E! [installer] copyOldConfFile-Same: " + source + " is the destination itself, left as it is\n");
    EXPECT_EQ(slurp(dest()), kOldConf) << source;
    EXPECT_EQ(names.agent, "com.old.rmm.plist") << source;
    EXPECT_EQ(names.updmgr, "com.old.updatemgr.plist") << source;
  }
}

}  // namespace
