/*
 * Tests for the utils filesystem helpers: existence checks, deleting files and trees, renaming,
 * choosing the temporary folder, creating the download folder, recording the executable path at
 * startup, the superuser check and Recovery logging. Errors are compared by their message text,
 * and logging is observed through testsupport::Captured. Helpers that end the process are checked
 * with death tests in "threadsafe" style, which run the statement in a freshly started copy of the
 * test binary. pathExists and EnvVar are local aids that look at paths and change the environment
 * around these calls.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "support/log_capture.hpp"
#include "support/stand_ins.hpp"
#include "utils/fs.hpp"

namespace {

// lstat does not follow links, so a dangling symlink itself counts as present.
bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Sets an environment variable for the length of a scope.
class EnvVar {
 public:
  // The previous value is saved before any change, and a null value unsets the variable instead of
  // setting it.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts back the saved value, even an empty one, or unsets the variable if it had none before.
  ~EnvVar() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name passed in must outlive the object; every caller here
  // passes a string literal.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(CheckIfExists, NotFoundTextAndDanglingLink) {
  testsupport::TempDir dir;
  // An existing folder gives a falsy error.
  EXPECT_FALSE(utils::CheckIfExists(dir.path()));
  // The not-found message is the path with a leading space, followed by " not found".
  EXPECT_EQ(utils::CheckIfExists("/tmp/a/definitely/missing").message(), " /tmp/a/definitely/missing not found");
  const std::string link = dir.file("dangling");
  // The link points at a missing target, and CheckIfExists reports it as not found, so it follows
  // links, unlike pathExists.
  ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), link.c_str()), 0);
  EXPECT_EQ(utils::CheckIfExists(link).message(), " " + link + " not found");
  EXPECT_FALSE(utils::IsFileExists(link));
  // A file standing where a folder is expected is another failure, passed on as it is.
  const auto file = dir.write("f", "x");
  EXPECT_EQ(utils::CheckIfExists(file + "/below").message(), "stat " + file + "/below: not a directory");
  EXPECT_FALSE(utils::IsFileExists(file + "/below"));
  EXPECT_TRUE(utils::IsFileExists(file));
}

TEST(DeleteFile, FileOrEmptyFolderOnly) {
  testsupport::TempDir dir;
  const auto file = dir.write("sub/f", "x");
  const std::string sub = dir.file("sub");
  // DeleteFile removes only a file or an empty folder. A non-empty folder fails with the remove
  // error and keeps its contents, and a second delete of a gone path gives the not-found message.
  auto err = utils::DeleteFile(sub);
  EXPECT_EQ(err.message(), "remove " + sub + ": directory not empty");
  EXPECT_TRUE(pathExists(file));
  EXPECT_FALSE(utils::DeleteFile(file));
  EXPECT_FALSE(pathExists(file));
  EXPECT_FALSE(utils::DeleteFile(sub));
  EXPECT_FALSE(pathExists(sub));
  EXPECT_EQ(utils::DeleteFile(sub).message(), " " + sub + " not found");
}

TEST(DeleteFolder, RemovesTreeAndLogsMissingPath) {
  testsupport::TempDir dir;
  dir.write("tree/a/b/c", "x");
  const std::string tree = dir.file("tree");
  {
    testsupport::Captured cap;
    // Removing an existing tree succeeds without logging anything.
    EXPECT_FALSE(utils::DeleteFolder(tree));
    EXPECT_TRUE(cap.logLines().empty());
  }
  EXPECT_FALSE(pathExists(tree));
  testsupport::Captured cap;
  EXPECT_EQ(utils::DeleteFolder(tree).message(), " " + tree + " not found");
  // A missing path returns the not-found error and logs exactly one line. The double space comes
  // from the message's own leading space.
  EXPECT_EQ(cap.logLines(), std::vector<std::string>{"E! [installer] CheckIfExists:  " + tree});
  EXPECT_EQ(cap.out(), "");
}

TEST(RenameFileIfExists, ReplacesOrLeavesAlone) {
  testsupport::TempDir dir;
  dir.write("new", "old contents");
  auto err = utils::RenameFileIfExists(dir.path() + "/", "missing", "new");
  EXPECT_EQ(err.message(), " " + dir.file("missing") + " not found");
  EXPECT_EQ(dir.read("new"), "old contents");
  dir.write("updmgr_new", "fresh");
  // When the source exists it replaces the target's contents and no longer exists under its own
  // name.
  EXPECT_FALSE(utils::RenameFileIfExists(dir.path(), "updmgr_new", "new"));
  EXPECT_EQ(dir.read("new"), "fresh");
  EXPECT_FALSE(pathExists(dir.file("updmgr_new")));
}

TEST(TempDirectory, ArgumentThenTmpdirThenSlashTmp) {
  {
    EnvVar env("TMPDIR", "/var/folders/ab/cd/T/");
    // A non-empty argument wins; otherwise TMPDIR is returned as it stands, trailing slash
    // included.
    EXPECT_EQ(utils::getTempDirectory("/given"), "/given");
    EXPECT_EQ(utils::getTempDirectory(""), "/var/folders/ab/cd/T/");
  }
  {
    EnvVar env("TMPDIR", "");
    // An empty TMPDIR is treated like an unset one.
    EXPECT_EQ(utils::getTempDirectory(""), "/tmp");
  }
  EnvVar env("TMPDIR", nullptr);
  EXPECT_EQ(utils::getTempDirectory(""), "/tmp");
}

TEST(DownloadFolder, CreatedWithParentsAndSingleSeparator) {
  testsupport::TempDir dir;
  // TMPDIR ends with a slash and names two folders that do not exist yet.
  EnvVar env("TMPDIR", (dir.path() + "/deeper/T/").c_str());
  // The umask is cleared so that the 0777 check below sees the mode the helper asked for.
  const mode_t oldMask = ::umask(0);
  const std::string folder = utils::GetDownloadFolder("");
  ::umask(oldMask);
  // Metacharacters in the temporary path are escaped. The pattern allows one separator before
  // "nrvinst_" followed by exactly 13 digits.
  EXPECT_TRUE(std::regex_match(folder, std::regex(std::regex_replace(dir.path(), std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                                     R"(\$&)") +
                                                  R"(/deeper/T/nrvinst_\d{13})")))
      << folder;
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  // An existing folder of the same name counts as made.
  EXPECT_TRUE(std::filesystem::is_directory(utils::GetDownloadFolder(dir.path())));
}

TEST(DownloadFolder, UnwritableRootEndsWith151) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Creating a folder under /proc fails, so the process exits with 151 after logging a timestamped
  // line naming the folder.
  EXPECT_EXIT(utils::GetDownloadFolder("/proc/nrv"), testing::ExitedWithCode(151),
              R"([0-9][0-9]:[0-9][0-9]:[0-9][0-9] E! \[installer\] GetDownloadFolder:  /proc/nrv/nrvinst_[0-9]+)");
}

TEST(ExecutableName, RelativeAbsoluteAndUnknown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);

  // A relative start path is joined to the working folder with a leading "./" dropped, and
  // GetExecutableName gives the last path part.
  utils::recordStartup("./x_y_z");
  EXPECT_EQ(utils::executablePath().path, std::string(cwd) + "/x_y_z");
  EXPECT_EQ(utils::GetExecutableName(), "x_y_z");
  utils::recordStartup("sub/Agent_1A_2B_mac_x");
  EXPECT_EQ(utils::executablePath().path, std::string(cwd) + "/sub/Agent_1A_2B_mac_x");
  utils::recordStartup("/Users/admin/Downloads/x_y_z");
  EXPECT_EQ(utils::executablePath().path, "/Users/admin/Downloads/x_y_z");
  EXPECT_EQ(utils::GetExecutableName(), "x_y_z");
  utils::recordStartup("./");  // too short for the "./" to be dropped
  EXPECT_EQ(utils::executablePath().path, std::string(cwd) + "/./");

  // With no start path, the error text is "cannot find executable path", and asking for the name
  // ends the process with code 1.
  utils::recordStartup(nullptr);
  EXPECT_EQ(utils::executablePath().err.message(), "cannot find executable path");
  EXPECT_EXIT(utils::GetExecutableName(), testing::ExitedWithCode(1),
              R"(E! \[installer\] Executable:  cannot find executable path)");
}

TEST(ExecutableName, WorkingDirectoryGoneAtStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the child, the working folder is removed after entering it. _Exit codes 99 and 98 mark
  // setup failures apart from the expected exit 1 that the relative path causes.
  EXPECT_EXIT(
      {
        testsupport::TempDir dir;
        if (::chdir(dir.path().c_str()) != 0 || ::rmdir(dir.path().c_str()) != 0) std::_Exit(99);
        utils::recordStartup("/abs/x_y_z");  // an absolute path needs no working directory
        if (utils::executablePath().err || utils::GetExecutableName() != "x_y_z") std::_Exit(98);
        utils::recordStartup("./x_y_z");
        utils::GetExecutableName();
      },
      testing::ExitedWithCode(1), R"(E! \[installer\] Executable:  getwd: no such file or directory)");
}

TEST(SuperUser, ReturnsForRootOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Run as root, the call returns. It is then repeated in a death-test child that has dropped to
  // uid 65534 and must exit with 150, as any non-root run does.
  if (::geteuid() == 0) {
    utils::CheckForSudoUser();  // returns
    EXPECT_EXIT(
        {
          if (::setresuid(65534, 65534, 65534) != 0) std::_Exit(99);
          utils::CheckForSudoUser();
        },
        testing::ExitedWithCode(150), R"(E! Please run installer in superuser privileges Mode\. Exiting \.\.\.)");
  } else {
    EXPECT_EXIT(utils::CheckForSudoUser(), testing::ExitedWithCode(150),
                R"(E! Please run installer in superuser privileges Mode\. Exiting \.\.\.)");
  }
}

TEST(Recovery, LogsFaultAndTrace) {
  testsupport::Captured cap;
  try {
    throw std::runtime_error("boom");
  } catch (const std::exception& e) {
    // Recovery must log "E! Internal error:" with the message, then a second line beginning "E!  "
    // that holds further text, and must write nothing to cap.out().
    utils::Recovery(e.what());
  }
  auto lines = cap.logLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "E! Internal error:  boom");
  EXPECT_EQ(lines[1].rfind("E!  ", 0), 0u) << lines[1];
  EXPECT_GT(lines[1].size(), 4u);
  EXPECT_EQ(cap.out(), "");
}

}  // namespace
