#pragma once
// Small text helpers shared by the readers: white-space trimming as the
// key-value files and answers need it, ASCII lower-casing, UTF-8 decoding.
#include <string>
#include <string_view>

namespace utils::text {

// True for the Unicode white-space code points (the ASCII ones, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool isSpace(char32_t cp);

// The text without leading and trailing white space.
std::string_view trimSpace(std::string_view s);

// ASCII letters lower-cased; every other byte unchanged.
std::string toLowerAscii(std::string_view s);

// Decodes the UTF-8 code point at s[i]. Returns its byte length (at least 1);
// a byte that does not start a valid sequence yields U+FFFD and length 1.
size_t decodeRune(std::string_view s, size_t i, char32_t& cp);

// True when decodeRune found no valid sequence (a real U+FFFD is 3 bytes long).
inline bool isBadRune(char32_t cp, size_t len) { return cp == 0xFFFD && len == 1; }

// Appends the UTF-8 encoding of cp.
void appendRune(std::string& out, char32_t cp);

// Every occurrence of `from` (non-overlapping, from the start) replaced by
// `to`; an empty `from` leaves the text unchanged.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace utils::text
