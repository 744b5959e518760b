/*
 * Pins down the path helpers' lexical cleaning, joining, splitting and containment checks, and the
 * format helpers that quote strings, render lists and errors, and space-join values.
 */
#include <gtest/gtest.h>

#include "utils/format.hpp"
#include "utils/path.hpp"

namespace {

TEST(Path, CleanAndJoin) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "."},           {"/", "/"},         {"//a//b/", "/a/b"}, {"a/./b/../c", "a/c"},
      {"/../x", "/x"},     {"../../x", "../../x"}, {"a/..", "."},  {"/Library/Agent/bin/../conf", "/Library/Agent/conf"},
  };
  // The cases show that .. is dropped directly after the root but kept at the start of a relative
  // path, and that a path cleaning to nothing becomes ".".
  for (const auto& c : cases) EXPECT_EQ(utils::path::clean(c.in), c.want) << c.in;
  EXPECT_EQ(utils::path::join({"/var/folders/T/", "nrvinst_1"}), "/var/folders/T/nrvinst_1");
  EXPECT_EQ(utils::path::join({"/Library", "Agent"}), "/Library/Agent");
  EXPECT_EQ(utils::path::join({"/Library", ""}), "/Library");
  EXPECT_EQ(utils::path::base("/a/b//"), "b");
  EXPECT_EQ(utils::path::base("x_y_z"), "x_y_z");
  EXPECT_EQ(utils::path::dir("/a/b/c"), "/a/b");
}

TEST(Path, PlainElementAndWithin) {
  for (const char* bad : {"", ".", "..", "a/b", "/x"}) EXPECT_FALSE(utils::path::isPlainElement(bad)) << bad;
  for (const char* good : {"Agent", "a.b", "...", "x y"}) EXPECT_TRUE(utils::path::isPlainElement(good)) << good;
  EXPECT_TRUE(utils::path::isWithin("/t", "/t/a/../b"));
  EXPECT_FALSE(utils::path::isWithin("/t", "/t/../etc/x"));
  // Containment is judged by whole elements, so the sibling /tx, which merely shares the prefix
  // /t, is rejected.
  EXPECT_FALSE(utils::path::isWithin("/t", "/tx/a"));
}

TEST(Format, QuoteListsAndJoin) {
  EXPECT_EQ(utils::quote("a\"b\\c\n"), R"("a\"b\\c\n")");
  // Control and invalid bytes are escaped as \x hex, while valid UTF-8 such as é passes through
  // unescaped.
  EXPECT_EQ(utils::quote("\x01\xff"), R"("\x01\xff")");
  EXPECT_EQ(utils::quote("é"), "\"é\"");
  EXPECT_EQ(utils::v(std::vector<std::string>{"a", "b"}), "[a b]");
  EXPECT_EQ(utils::v(std::vector<std::string>{}), "[]");
  EXPECT_EQ(utils::v(utils::Error()), "<nil>");
  // Arguments are separated by one space, so the trailing space in the first argument yields two
  // spaces.
  EXPECT_EQ(utils::join("E! [installer] Executable: ", utils::Error("boom")), "E! [installer] Executable:  boom");
  EXPECT_EQ(utils::join("n", int64_t{-5}), "n -5");
}

}  // namespace
