#pragma once
// Regular-expression flags for patterns matched against text of any length.
#include <regex>

namespace utils {

// ECMAScript syntax. libstdc++'s default matcher recurses once for every
// character that a quantifier takes, so a long run (tens of thousands of
// name characters or digits) exhausts the stack; its breadth-first matcher,
// chosen by the __polynomial extension, keeps the depth independent of the
// text. It gives the same matches for patterns without back-references whose
// alternatives cannot both match at one position, as the ones in use here.
#ifdef __GLIBCXX__
inline constexpr std::regex::flag_type kLinearRegex = std::regex::ECMAScript | std::regex_constants::__polynomial;
#else
inline constexpr std::regex::flag_type kLinearRegex = std::regex::ECMAScript;
#endif

}  // namespace utils
