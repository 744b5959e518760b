#pragma once
// Lexical path handling: join with one separator and clean the result.
#include <initializer_list>
#include <string>
#include <string_view>

namespace utils::path {

// Lexical cleaning: no doubled or trailing separators, "." and ".." resolved;
// an empty path cleans to ".".
std::string clean(std::string_view p);
// The elements joined with one separator, empty elements skipped, cleaned.
// Joining nothing but empty elements gives "".
std::string join(std::initializer_list<std::string_view> elems);
// Last element (trailing separators ignored); "." for an empty path, "/" for
// a path of separators only.
std::string base(std::string_view p);
// All but the last element, cleaned.
std::string dir(std::string_view p);
bool isAbs(std::string_view p);
// True when the text is one plain path element: not empty, not "." or "..",
// no separator and no NUL byte.
bool isPlainElement(std::string_view name);
// True when `p` (cleaned) is `root` or lies under it; both are cleaned first.
bool isWithin(std::string_view root, std::string_view p);

}  // namespace utils::path
