/*
 * Tests writing and reading the installer's registry file, a text file of key= value lines in a
 * shared folder. The fixture sets the umask to 022 for each test and afterwards restores it and
 * resets config::Debug, since the created modes and the verbose log lines depend on both. create
 * writes into a temporary root through createRegFileAt. Other tests pass text to parseRegContent,
 * or a path to installerDetailsFrom, and check the keys, the errors and the stderr log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/records.hpp"
#include "installer/registry.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::slurp;

// Keeps the permission and special bits and drops the file type. If stat fails, the zeroed struct
// makes the result 0, and the failure names the path.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class RegistryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // umask returns the previous mask, which TearDown puts back.
    oldMask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(oldMask_);
    // Debug is process-wide. Resetting it keeps PublicPathsAndTheirVerboseLines from turning on
    // verbose logging in later tests.
    config::Debug = false;
  }

  fs::path folder() const { return root_ / "Shared" / "NorvantiInstaller"; }
  fs::path file() const { return folder() / "NorvantiInstaller.conf"; }

  // An empty tray yields the three-line form of the file.
  utils::Error create(const std::string& tray, const std::string& install = "/Library/norvanti") {
    return installer::createRegFileAt(folder().string(), file().string(), install, "com.norvanti.rmm.plist",
                                      "com.norvanti.updatemgr.plist", tray);
  }

  testsupport::TempDir tmp_;
  const fs::path root_{tmp_.path()};
  mode_t oldMask_ = 0;
};

TEST_F(RegistryFileTest, ThreeOrFourLinesAndShorterOverwrite) {
  // The longer content goes first, so the shorter second write proves the file is truncated rather
  // than overwritten in place.
  ASSERT_FALSE(create("com.norvanti.systemtray.plist", "/Library/a much longer install folder name"));
  EXPECT_EQ(slurp(file()),
            "Executable_Path= /Library/a much longer install folder name\n"
            "Agent_Service_Name= com.norvanti.rmm.plist\n"
            "Upgrade_Service_Name= com.norvanti.updatemgr.plist\n"
            "Systray_Service_Name= com.norvanti.systemtray.plist\n");
  ASSERT_FALSE(create(""));
  EXPECT_EQ(slurp(file()),
            "Executable_Path= /Library/norvanti\n"
            "Agent_Service_Name= com.norvanti.rmm.plist\n"
            "Upgrade_Service_Name= com.norvanti.updatemgr.plist\n");
}

TEST_F(RegistryFileTest, FolderIs0755UnderAnyMaskAndMaskIsRestored) {
  ::umask(077);
  // Under mask 077, a plain mkdir would give 0700. Both created folders come out 0755, so their
  // mode is set on purpose.
  ASSERT_FALSE(create(""));
  EXPECT_EQ(modeOf(folder()), 0755);
  EXPECT_EQ(modeOf(folder().parent_path()), 0755);
  // The file is not set explicitly: 0644 with 077 masked off gives 0600.
  EXPECT_EQ(modeOf(file()), 0600);  // 0644 less the mask
  // umask returns the mask in force, so 077 here shows that create left the test's mask in place.
  EXPECT_EQ(::umask(077), 077);
}

TEST_F(RegistryFileTest, ExistingFolderKeepsItsMode) {
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms(0700));
  // An existing folder is not chmodded; only folders that create makes get 0755.
  ASSERT_FALSE(create(""));
  EXPECT_EQ(modeOf(folder()), 0700);
}

TEST_F(RegistryFileTest, CreationFailures) {
  // The shared folder's parent is a file.
  std::ofstream(root_ / "Shared") << "x";
  testing::internal::CaptureStderr();
  auto err = create("");
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err);
  // rfind at position 0 checks that the message starts with the text.
  EXPECT_EQ(err.message().rfind("failed creating folder: mkdir ", 0), 0u) << err.message();
  EXPECT_NE(log.find("E! [installer] CreateRegFile:  mkdir "), std::string::npos) << log;

  // The registry file's place is taken by a folder.
  fs::remove(root_ / "Shared");
  // Makes the registry file's path a directory, creating its parent folder on the way, so the
  // folder step passes and the open fails.
  fs::create_directories(file());
  testing::internal::CaptureStderr();
  err = create("");
  log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "failed creating file: open " + file().string() + ": is a directory");
  EXPECT_NE(log.find("E! [installer] CreateRegFile-OpenFile:  open "), std::string::npos) << log;
}

// Lines are split at the first '='. Leading blanks and tabs of the key are dropped but a trailing
// blank stays. The value is trimmed and ends at a second '=', so " a=b " gives "a". Lines without
// '=' are skipped, as is a CR at the end of a line. For a repeated key the later line wins.
TEST_F(RegistryFileTest, ReadingRules) {
  struct Case {
    std::string content;
    config::KeyValue want;
  } cases[] = {
      {"Executable_Path= /Library/norvanti\nAgent_Service_Name= a.plist\n",
       {{"Executable_Path", "/Library/norvanti"}, {"Agent_Service_Name", "a.plist"}}},
      {"Executable_Path= /Library/norvanti\r\nAgent_Service_Name= a.plist\r\n",
       {{"Executable_Path", "/Library/norvanti"}, {"Agent_Service_Name", "a.plist"}}},
      {"Executable_Path=/opt/x", {{"Executable_Path", "/opt/x"}}},
      {"Executable_Path =/opt/x", {{"Executable_Path ", "/opt/x"}}},
      {"  \tkey= a=b \n", {{"key", "a"}}},
      {"no separator here\n\n# comment\nk=\n", {{"k", ""}}},
      {"k= first\nk= second", {{"k", "second"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(installer::parseRegContent(c.content), c.want) << c.content;
}

TEST_F(RegistryFileTest, DetailsFromFileAndMissingKeys) {
  fs::create_directories(folder());
  std::ofstream(file()) << "Executable_Path= /Library/norvanti\r\nAgent_Service_Name = spaced.plist\n"
                           "Upgrade_Service_Name= up.plist\nSystray_Service_Name= tray.plist\n";
  // The false turns off the verbose line that MissingFileLogsTheVerboseLineOnlyWhenAsked checks.
  auto d = installer::installerDetailsFrom(file().string(), false);
  EXPECT_FALSE(d.err);
  EXPECT_EQ(d.executablePath, "/Library/norvanti");
  EXPECT_EQ(d.agentService, "");  // the key read has a trailing blank
  EXPECT_EQ(d.upgradeService, "up.plist");
}

// The error line is logged in both runs. The extra "Error in reading file" line appears only when
// debug is true. All fields stay empty on failure.
TEST_F(RegistryFileTest, MissingFileLogsTheVerboseLineOnlyWhenAsked) {
  const std::string missing = (root_ / "none.conf").string();
  for (bool debug : {false, true}) {
    testing::internal::CaptureStderr();
    auto d = installer::installerDetailsFrom(missing, debug);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(d.err);
    EXPECT_EQ(d.executablePath + d.agentService + d.upgradeService, "");
    EXPECT_NE(log.find("E! [installer] Reading File:  " + missing + " open " + missing +
                       ": no such file or directory"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("E! Error in reading file  " + missing) != std::string::npos, debug) << log;
  }
}

TEST_F(RegistryFileTest, PublicPathsAndTheirVerboseLines) {
  // The paths are fixed, not taken from the temporary root. With Debug set, each lookup logs its
  // path as an I! line.
  config::Debug = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(installer::GetRegistryFolder(), "/Users/Shared/NorvantiInstaller");
  EXPECT_EQ(installer::GetRegistryFile(), "/Users/Shared/NorvantiInstaller/NorvantiInstaller.conf");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("I! Registry Path  /Users/Shared/NorvantiInstaller\n"), std::string::npos) << log;
  EXPECT_NE(log.find("I! Registry Path  /Users/Shared/NorvantiInstaller/NorvantiInstaller.conf\n"),
            std::string::npos)
      << log;
}

}  // namespace
