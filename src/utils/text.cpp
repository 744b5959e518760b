/*
 * UTF-8 helpers built around decodeRune, which decodes one code point and reports malformed input
 * as U+FFFD with length 1. trimSpace uses decodeRune and isSpace from both ends of the text.
 * appendRune encodes a code point, toLowerAscii changes ASCII letters only, and replaceAll
 * substitutes substrings.
 */
#include "utils/text.hpp"

namespace utils::text {

bool isSpace(char32_t cp) {
  switch (cp) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// i must be below s.size(); s[i] is read unchecked.
size_t decodeRune(std::string_view s, size_t i, char32_t& cp) {
  constexpr char32_t kBad = 0xFFFD;
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  // 0xC0 and 0xC1 could only start over-long two-byte forms; longer over-long forms are caught by
  // the min check below.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    cp = kBad;
    return 1;
  }
  if (i + len > s.size()) {
    cp = kBad;
    return 1;
  }
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      cp = kBad;
      return 1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Example: E0 80 80 decodes to 0, below min 0x800, and is rejected as over-long; ED A0 80 gives
  // 0xD800, a surrogate.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = kBad;
    return 1;
  }
  return len;
}

void appendRune(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string_view trimSpace(std::string_view s) {
  // Leading: decode forwards.
  size_t start = 0;
  while (start < s.size()) {
    char32_t cp;
    size_t n = decodeRune(s, start, cp);
    if (!isSpace(cp) || isBadRune(cp, n)) break;
    start += n;
  }
  s.remove_prefix(start);
  // Trailing: find the start of the last code point and test it.
  while (!s.empty()) {
    size_t k = s.size() - 1;
    while (k > 0 && s.size() - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    char32_t cp;
    size_t n = decodeRune(s, k, cp);
    // Example: a text ending in C3 A9 80 backs up to C3, which decodes two bytes ending before the
    // final 80, so that 80 is tested alone and, being malformed, stops trimming.
    if (k + n != s.size()) {
      // Not a whole code point ending here: the last byte stands alone.
      k = s.size() - 1;
      n = decodeRune(s, k, cp);
    }
    if (!isSpace(cp) || isBadRune(cp, n)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  size_t i = 0;
  while (true) {
    size_t j = s.find(from, i);
    if (j == std::string_view::npos) break;
    out.append(s, i, j - i);
    out.append(to);
    // The search resumes after the match, so inserted text is never rescanned: replacing "a" with
    // "aa" in "aa" gives "aaaa".
    i = j + from.size();
  }
  out.append(s, i);
  return out;
}

}  // namespace utils::text
