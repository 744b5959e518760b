#pragma once
// The message conventions of the system: %q quoting, %v of values, lists and
// errors, %T of integers, and lines made of pieces joined by single blanks.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "utils/error.hpp"

namespace utils {

// %q: the text in double quotes with backslash escapes (\" \\ \n \t, \x.. for
// other control bytes and invalid UTF-8, \u.... for non-printable code points).
std::string quote(std::string_view text);

// %v of an error: its message, or <nil> when there is none.
std::string v(const Error& err);
inline std::string v(std::string_view s) { return std::string(s); }
inline std::string v(const std::string& s) { return s; }
inline std::string v(const char* s) { return s ? std::string(s) : std::string("<nil>"); }
inline std::string v(bool b) { return b ? "true" : "false"; }
template <typename I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
std::string v(I n) {
  return std::to_string(n);
}
// %v of a list: its elements' %v between square brackets, joined by blanks.
template <typename T>
std::string v(const std::vector<T>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ' ';
    out += v(list[i]);
  }
  return out + "]";
}
// %v of a map: map[k:v k:v] with keys in sorted order.
template <typename K, typename T>
std::string v(const std::map<K, T>& m) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, val] : m) {
    if (!first) out += ' ';
    first = false;
    out += v(k) + ":" + v(val);
  }
  return out + "]";
}

// %T of a signed 64-bit integer.
inline constexpr std::string_view kInt64TypeName = "int64";

// Pieces in their %v form joined by single blanks (a text ending in ": "
// followed by a value therefore shows two blanks).
template <typename... A>
std::string join(const A&... pieces) {
  std::string out;
  bool first = true;
  ((out += (first ? "" : " "), out += v(pieces), first = false), ...);
  return out;
}

}  // namespace utils
