/*
 * Tests the first two steps of installer::InstallAgent. A download subfolder that cannot be
 * created ends with code 130. A download that cannot connect ends with code 131 and leaves a
 * freshly made, empty subfolder. Neither case creates the install path under Library. SetUp fixes
 * the umask and the package details InstallAgent reads, and install runs the call while capturing
 * stderr, where the error lines are checked.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "installer/install.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// The early steps of the installation sequence, which need no server: the
// download subfolder and a download that cannot connect.
class InstallAgentEarlyStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Setting 022, and restoring the old mask in TearDown, makes the mode check predictable: a
    // folder made with 0777 ends up 0777 & ~022 = 0755.
    oldMask_ = ::umask(022);
    info_.InstallerInfo.FolderName = "norvanti";
    info_.InstallerInfo.RmmService = "com.norvanti.rmm.plist";
    info_.DownInfo.URL = "https://127.0.0.1:1/packages/agent.zip";  // nothing listens there
    info_.DownInfo.MdSum = "d41d8cd98f00b204e9800998ecf8427e";
  }
  void TearDown() override {
    ::umask(oldMask_);
  }

  installer::InstallResult install(const fs::path& downloadFolder, std::string& log) {
    testing::internal::CaptureStderr();
    auto r = installer::InstallAgent(downloadFolder.string(), (root_ / "Library" / "norvanti").string(),
                                     "Agent_1A_2B_mac_x", info_, "", "false", "", "", "");
    log = testing::internal::GetCapturedStderr();
    return r;
  }

  testsupport::TempDir tmp_;
  const fs::path root_{tmp_.path()};
  mode_t oldMask_ = 0;
  installer::InstallerInfo info_;
};

TEST_F(InstallAgentEarlyStepsTest, DownloadSubfolderThatCannotBeMadeEndsWith130) {
  // A plain file at the download folder's path makes creating the subfolder beneath it fail.
  std::ofstream(root_ / "downloads") << "a file where the folder should be";
  std::string log;
  auto r = install(root_ / "downloads", log);
  EXPECT_EQ(r.code, 130);
  EXPECT_EQ(r.message, "Error while Creating Download Folder");
  ASSERT_TRUE(r.err);
  EXPECT_NE(log.find("E! [installer] InstallAgent-MkdirAll:  " + r.err.message()), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(root_ / "Library"));
}

TEST_F(InstallAgentEarlyStepsTest, FailedDownloadEndsWith131AndKeepsAFreshSubfolder) {
  const fs::path sub = root_ / "downloads" / "norvanti";
  fs::create_directories(sub);
  std::ofstream(sub / "stale.zip") << "from an earlier run";
  std::string log;
  auto r = install(root_ / "downloads", log);
  EXPECT_EQ(r.code, 131);
  EXPECT_EQ(r.message, "Error while downloading file");
  EXPECT_EQ(r.err.message().rfind("Error while downloading file: ", 0), 0u) << r.err.message();
  EXPECT_NE(log.find("E! [installer] downloadFile:  Error while downloading file: "), std::string::npos) << log;
  EXPECT_TRUE(fs::is_directory(sub));  // the subfolder stays after a download failure
  // The stale file is gone, so the subfolder is emptied or remade before the download is tried.
  EXPECT_FALSE(fs::exists(sub / "stale.zip"));
  EXPECT_EQ(fs::status(sub).permissions(), fs::perms(0755));
  EXPECT_FALSE(fs::exists(root_ / "Library"));
}

}  // namespace
