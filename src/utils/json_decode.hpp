#pragma once
// Decoding of server answers into records, with the rules the servers rely
// on: member names match field keys without regard to ASCII letter case (an
// exact match is preferred; among several case-insensitive matches the last
// one in the document wins), members that match no field are ignored, a
// missing or null member leaves its field alone, and a member of the wrong
// JSON type leaves its field unset and records an error while decoding goes
// on with the other fields. Only the first error is kept.
//
//   auto [root, err] = utils::json::parse(body);
//   if (!err) {
//     utils::json::Reader r(root, err);
//     r.field("version", rec.Version);
//     auto sub = r.object("osInfo");
//     sub.field("os", rec.OSDetail.OSInfo);
//   }
//   // err: the syntax error, or the first wrong-typed member, or none.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "utils/error.hpp"

namespace utils::json {

// Members keep their document order. Convert with nlohmann::json(value)
// where a sorted-map value is wanted.
using Value = nlohmann::ordered_json;

// Deepest nesting of arrays and objects accepted. Copying a value into
// another JSON type or writing it out recurses once per level, so a hostile
// answer nested tens of thousands of levels deep would exhaust the stack;
// real answers are a few levels deep.
inline constexpr int kMaxDepth = 1000;

// Parses a whole text. A text that is not well-formed JSON, or that holds a
// number beyond the range of a double anywhere, gives a null value and an
// error "json: <what is wrong>"; one nested deeper than kMaxDepth gives
// "json: exceeded max depth".
std::pair<Value, Error> parse(std::string_view text);

// Name of the JSON kind of a value: "null", "boolean", "number", "string",
// "array" or "object".
std::string kindName(const Value& value);
std::string kindName(const nlohmann::json& value);

bool equalFoldASCII(std::string_view a, std::string_view b);

// The member of `obj` called `key`: the exact name if present, otherwise the
// last member whose name equals `key` ignoring ASCII letter case. Null when
// `obj` is not an object or nothing matches.
template <typename J>
const J* member(const J& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto exact = obj.find(std::string(key));
  if (exact != obj.end()) return &*exact;
  const J* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (equalFoldASCII(it.key(), key)) found = &it.value();
  }
  return found;
}

// Fills fields from one JSON object. Errors go to the Error given at
// construction (only the first is kept); decoding always goes on.
class Reader {
 public:
  // A reader over `root`: null reads nothing; a value that is not an object
  // reads nothing and records a type error.
  Reader(const Value& root, Error& err);

  // A JSON string into a text field.
  void field(std::string_view key, std::string& out);
  // A JSON integer that fits into a signed 64-bit field.
  void field(std::string_view key, int64_t& out);
  // A reader over a nested object; absent or null gives a reader that reads
  // nothing, any other kind also records a type error.
  Reader object(std::string_view key);

 private:
  Reader(const Value* obj, Error* err, std::string path) : obj_(obj), err_(err), path_(std::move(path)) {}
  void typeError(const Value& got, std::string_view key, std::string_view want);
  std::string path(std::string_view key) const;

  const Value* obj_ = nullptr;
  Error* err_ = nullptr;
  std::string path_;
};

}  // namespace utils::json
