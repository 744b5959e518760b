/*
 * Checks that systemError formats "op path: reason" using errnoText, whose reason has its first
 * letter lowercased.
 */
#include "utils/syserror.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(SystemError, OpPathAndReasonWithTheFirstLetterLowered) {
  EXPECT_EQ(utils::systemError("open", "/a b/c", ENOENT).message(), "open /a b/c: no such file or directory");
  EXPECT_EQ(utils::systemError("mkdir", "x", ENOTDIR).message(), "mkdir x: not a directory");
  EXPECT_EQ(utils::errnoText(EACCES), "permission denied");
}

#ifdef __linux__
// On Linux, an initial abbreviation and any capitals after the first letter stay unchanged.
TEST(SystemError, AbbreviationsAndLaterCapitalsAreKept) {
  EXPECT_EQ(utils::errnoText(EDOTDOT), "RFS specific error");
  EXPECT_EQ(utils::errnoText(EREMOTEIO), "remote I/O error");
}
#endif

}  // namespace
