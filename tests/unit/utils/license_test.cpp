/*
 * Tests for utils::paginate, utils::GetLicenseAcceptance and utils::text::trimSpace. FakeTerminal
 * builds a utils::Terminal from a write callback, an input stream and a pause callback, so each
 * test can compare everything written, with each pause shown as "<pause>".
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "utils/license.hpp"
#include "utils/text.hpp"

namespace {

// A terminal that records what is written, with a mark for every pause.
struct FakeTerminal {
  std::string written;
  int pauses = 0;
  std::istringstream input;
  explicit FakeTerminal(std::string in = "") : input(std::move(in)) {}
  // The callbacks capture this, so the FakeTerminal must outlive the Terminal it returns; each
  // test keeps both in one scope.
  utils::Terminal terminal() {
    return {[this](std::string_view s) { written += s; }, &input, [this] {
              ++pauses;
              written += "<pause>";
            }};
  }
};

TEST(Paginate, PagesOfCodePointsEachWithLineEndAndPause) {
  struct Case {
    std::string text;
    size_t size;
    std::string want;
  } cases[] = {
      {std::string(441, 'a'), 220,
       std::string(220, 'a') + "\n<pause>" + std::string(220, 'a') + "\n<pause>a\n<pause>"},
      {std::string(220, 'b'), 220, std::string(220, 'b') + "\n<pause>"},
      {"", 220, ""},
      {"ab\ncd", 2, "ab\n<pause>\nc\n<pause>d\n<pause>"},  // line ends stay inside the pages
      {"héllo", 2, "hé\n<pause>ll\n<pause>o\n<pause>"},
      {"a\xff" "b", 2, "a\xEF\xBF\xBD\n<pause>b\n<pause>"},  // an invalid byte is one character
      {"\xe2\x82", 1, "\xEF\xBF\xBD\n<pause>\xEF\xBF\xBD\n<pause>"},  // cut sequence: two characters
  };
  // Pages are counted in code points and each ends with "\n" and a pause. For example, 441 'a' at
  // size 220 gives pages of 220, 220 and 1, with three pauses. Empty text writes nothing, and
  // invalid bytes come out as U+FFFD.
  for (const auto& c : cases) {
    FakeTerminal t;
    utils::paginate(c.text, c.size, t.terminal());
    EXPECT_EQ(t.written, c.want) << c.text;
  }
}

TEST(Paginate, MultiByteScriptCountsOneEach) {
  std::string text;
  for (int i = 0; i < 220; ++i) text += "\xe5\xad\x97";  // 220 three-byte characters
  FakeTerminal t;
  // 220 three-byte characters fill exactly one page, and one more four-byte character makes a
  // second page.
  utils::paginate(text, 220, t.terminal());
  EXPECT_EQ(t.pauses, 1);
  EXPECT_EQ(t.written, text + "\n<pause>");
  FakeTerminal t2;
  utils::paginate(text + "\xf0\x9f\x98\x80", 220, t2.terminal());
  EXPECT_EQ(t2.pauses, 2);
  EXPECT_EQ(t2.written, text + "\n<pause>\xf0\x9f\x98\x80\n<pause>");
}

TEST(LicenseAcceptance, Answers) {
  struct Case {
    std::string input;
    bool accepted;
  } cases[] = {
      {"Yes\n", true},         {"  YES  \n", true},  {"y\n", true},      {"\tY \r\n", true},
      {"yes", true},           {"ye\n", false},      {"yes please\n", false},
      {"no\n", false},         {"n\n", false},       {"\n", false},      {"", false},
      {"\nyes\n", false},  // no second attempt
      {std::string(65535 - 2, ' ') + "y\n", true},
      {std::string(65536 - 1, ' ') + "y\n", false},  // 65536 bytes: too long
      {std::string(70000, ' ') + "y", false},
  };
  // Only the first line is read, trimmed and compared to yes or y in any case. A bare "yes"
  // without a line end is accepted, and an empty input is refused.
  for (const auto& c : cases) {
    FakeTerminal t(c.input);
    EXPECT_EQ(utils::GetLicenseAcceptance("Terms", 220, t.terminal()), c.accepted)
        << "'" << c.input.substr(0, 20) << "' size " << c.input.size();
    // Whatever the answer, the output is the terms page, one pause and then the prompt.
    EXPECT_EQ(t.written, "Terms\n<pause>Accept the terms in the License Agreement (Yes/No) [No]: ");
  }
}

TEST(Text, TrimSpaceUnicodeAware) {
  // Both ASCII whitespace and Unicode spaces are trimmed, but invalid bytes are never treated as
  // space.
  EXPECT_EQ(utils::text::trimSpace(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(utils::text::trimSpace("\xc2\xa0" "a" "\xe3\x80\x80"), "a");  // no-break space, ideographic space
  EXPECT_EQ(utils::text::trimSpace("\xff a \xff"), "\xff a \xff");        // invalid bytes are kept
  EXPECT_EQ(utils::text::trimSpace("   "), "");
  EXPECT_EQ(utils::text::trimSpace("\xe5\xad\x97 "), "\xe5\xad\x97");
}

}  // namespace
