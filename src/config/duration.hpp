#pragma once
// Spans of time written with units, as in "300ms", "1h30m" or "-1.5s".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace config {

// An optional sign, then one or more decimal numbers, each with an optional
// fraction and a unit among ns, us (or µs), ms, s, m and h; a lone 0 is also
// accepted. Returns the span in nanoseconds, or nothing when the text is not
// such a span (or does not fit into a signed 64-bit count).
std::optional<int64_t> parseDuration(std::string_view text);

// The content of a double-quoted string literal with backslash escapes
// (\a \b \f \n \r \t \v \\ \" \xHH \ooo \uHHHH \UHHHHHHHH); nothing when the
// text is not such a literal.
std::optional<std::string> unquoteLiteral(std::string_view text);

}  // namespace config
