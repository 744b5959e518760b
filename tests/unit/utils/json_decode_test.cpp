/*
 * Tests for the utils::json decoder. parse yields a root value and an error, a Reader bound to a
 * value and a shared error variable reads named members into variables, and object() opens a
 * nested reader over the same error. The tests cover name matching, type mismatches, null and
 * missing members, malformed text, the nesting limit, number overflow and the kindName and member
 * helpers.
 */
#include <gtest/gtest.h>

#include "utils/json_decode.hpp"

namespace {

struct Rec {
  int64_t Version = 0;
  std::string Name;
  std::string Folder;
  int64_t Code = 0;
};

// A parse failure returns at once, leaving rec untouched. Otherwise the reads record their
// failures in err, which is returned after all of them have run.
utils::Error decode(std::string_view body, Rec& rec) {
  auto [root, err] = utils::json::parse(body);
  if (err) return err;
  utils::json::Reader r(root, err);
  r.field("version", rec.Version);
  r.field("name", rec.Name);
  auto sub = r.object("info");
  sub.field("folderName", rec.Folder);
  sub.field("code", rec.Code);
  return err;
}

TEST(JsonDecode, MatchesNamesIgnoringCaseAndIgnoresUnknown) {
  Rec rec;
  // Upper-case keys match the lower-case names, and the unknown "extra" array is skipped.
  auto err = decode(R"({"VERSION":3,"Name":"a","extra":[1,2],"INFO":{"FOLDERNAME":"f","code":-9}})", rec);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(rec.Version, 3);
  EXPECT_EQ(rec.Name, "a");
  EXPECT_EQ(rec.Folder, "f");
  EXPECT_EQ(rec.Code, -9);
}

TEST(JsonDecode, ExactNamePreferredElseLastCaseInsensitiveMatch) {
  Rec rec;
  // An exact-case key wins even when it is not the last. Without one, the last case-insensitive
  // match wins, and of duplicate exact keys the last wins.
  EXPECT_FALSE(decode(R"({"NAME":"upper","name":"exact","Name":"title"})", rec));
  EXPECT_EQ(rec.Name, "exact");
  Rec rec2;
  EXPECT_FALSE(decode(R"({"NAME":"upper","Name":"title"})", rec2));
  EXPECT_EQ(rec2.Name, "title");
  Rec rec3;
  EXPECT_FALSE(decode(R"({"name":"first","name":"second"})", rec3));
  EXPECT_EQ(rec3.Name, "second");
}

TEST(JsonDecode, WrongTypeLeavesThatFieldAndReportsFirstError) {
  Rec rec;
  rec.Version = 77;
  // The string "5" cannot fill an int64, so Version stays 77, yet the later fields are still read.
  // folderName also fails, but only the first error is reported.
  auto err = decode(R"({"version":"5","name":"n","info":{"folderName":12,"code":4}})", rec);
  EXPECT_EQ(err.message(), R"(json: cannot unmarshal string into field "version" of type int64)");
  EXPECT_EQ(rec.Version, 77);
  EXPECT_EQ(rec.Name, "n");
  EXPECT_EQ(rec.Folder, "");
  EXPECT_EQ(rec.Code, 4);

  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({"info":{"folderName":true}})", R"(json: cannot unmarshal boolean into field "info.folderName" of type string)"},
      {R"({"info":"x","name":"n"})", R"(json: cannot unmarshal string into field "info" of type object)"},
      {R"({"version":1.5})", R"(json: cannot unmarshal number 1.5 into field "version" of type int64)"},
      {R"({"version":9223372036854775808})",
       R"(json: cannot unmarshal number 9223372036854775808 into field "version" of type int64)"},
      {R"([1,2])", "json: cannot unmarshal array into value of type object"},
  };
  for (const auto& c : cases) {
    Rec r;
    EXPECT_EQ(decode(c.body, r).message(), c.want) << c.body;
  }
}

TEST(JsonDecode, NullAndMissingLeaveFieldsAlone) {
  Rec rec;
  rec.Name = "keep";
  rec.Version = 5;
  // null members leave the fields alone, and a whole document of null is no error.
  EXPECT_FALSE(decode(R"({"name":null,"info":null})", rec));
  EXPECT_EQ(rec.Name, "keep");
  EXPECT_EQ(rec.Version, 5);
  EXPECT_FALSE(decode("null", rec));
  Rec big;
  EXPECT_FALSE(decode(R"({"version":-9223372036854775808})", big));
  EXPECT_EQ(big.Version, INT64_MIN);
}

TEST(JsonDecode, InvalidJsonFillsNothing) {
  // An empty body, text that is not JSON, a trailing comma and trailing text all fail with a
  // "json: " message and fill nothing.
  for (const char* body : {"", "not json", R"({"name":"a",})", R"({"name":"a"} x)"}) {
    Rec rec;
    auto err = decode(body, rec);
    ASSERT_TRUE(err) << body;
    EXPECT_EQ(err.message().rfind("json: ", 0), 0u) << err.message();
    EXPECT_EQ(rec.Name, "") << body;
  }
}

// Nesting is limited (arrays and objects alike) so that copying or writing
// out a decoded value cannot exhaust the stack.
TEST(JsonDecode, NestingLimit) {
  // Wraps 1 in the given number of levels; for example, 2 array levels give "[[1]]" and 1 object
  // level gives {"a":1}.
  const auto nested = [](int levels, bool objects) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += objects ? "{\"a\":" : "[";
    text += "1";
    for (int i = 0; i < levels; ++i) text += objects ? "}" : "]";
    return text;
  };
  for (bool objects : {false, true}) {
    // Exactly kMaxDepth levels parse; one more fails with a null value.
    auto [ok, okErr] = utils::json::parse(nested(utils::json::kMaxDepth, objects));
    EXPECT_FALSE(okErr) << okErr.message();
    EXPECT_FALSE(ok.is_null());
    auto [deep, deepErr] = utils::json::parse(nested(utils::json::kMaxDepth + 1, objects));
    EXPECT_EQ(deepErr.message(), "json: exceeded max depth");
    EXPECT_TRUE(deep.is_null());
  }
}

// A number beyond the range of a double, even in a member that no field
// reads, fails the whole answer; it used to escape the decoder as an
// exception and end the process (found by fuzzing).
TEST(JsonDecode, NumberOverflowIsADecodingError) {
  // Each body holds a number too large for a double, whether in an unread member, in a read field
  // or inside an array.
  for (const char* body : {R"({"name":"a","other":1e400})", R"({"version":-6E2211})", "[1e309]"}) {
    Rec rec;
    auto err = decode(body, rec);
    EXPECT_EQ(err.message().rfind("json: number overflow parsing '", 0), 0u) << err.message();
    EXPECT_EQ(rec.Name, "") << body;
  }
}

TEST(JsonDecode, KindNames) {
  using utils::json::Value;
  EXPECT_EQ(utils::json::kindName(Value("s")), "string");
  EXPECT_EQ(utils::json::kindName(Value(1)), "number");
  EXPECT_EQ(utils::json::kindName(Value(true)), "boolean");
  EXPECT_EQ(utils::json::kindName(Value::array()), "array");
  EXPECT_EQ(utils::json::kindName(nlohmann::json::object()), "object");
  // member finds "RmmUrl" from "rmmUrl" without regard to case and returns a pointer to its value.
  nlohmann::json sorted = nlohmann::json::parse(R"({"RmmUrl":{"a":1}})");
  ASSERT_NE(utils::json::member(sorted, "rmmUrl"), nullptr);
  EXPECT_EQ(utils::json::member(sorted, "rmmUrl")->at("a"), 1);
}

}  // namespace
