/*
 * Turns configuration time-out texts into nanosecond counts. parseDuration walks the text one
 * number-and-unit pair at a time, adding each into an unsigned total that is kept at or below 2^63
 * so that a negative span can still reach the lowest count. unquoteLiteral decodes a double-quoted
 * literal so that a quoted span can be parsed the same way. Duration::UnmarshalTOML tries these
 * readings in turn, then plain integer and float seconds, and never reports an error.
 */
#include "config/duration.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>

#include "config/records.hpp"
#include "output/http.hpp"
#include "utils/linear_regex.hpp"
#include "utils/text.hpp"

namespace config {

namespace {

// 2^63, the magnitude of the lowest signed 64-bit count: a negative total may reach it, a positive
// one must stay one below it.
constexpr uint64_t kLimit = uint64_t{1} << 63;

// Nanoseconds per unit; 0 marks an unknown unit, which parseDuration rejects.
uint64_t unitOf(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" /* U+00B5 */ || u == "\xCE\xBCs" /* U+03BC */) return 1'000;
  if (u == "ms") return 1'000'000;
  if (u == "s") return 1'000'000'000;
  if (u == "m") return 60'000'000'000;
  if (u == "h") return 3'600'000'000'000;
  return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whole seconds times one second, wrapping on overflow as a 64-bit product does.
int64_t secondsSpan(int64_t seconds) {
  // Multiplying in unsigned arithmetic makes the wrap well defined, where a signed overflow would
  // be undefined.
  return static_cast<int64_t>(static_cast<uint64_t>(seconds) * static_cast<uint64_t>(output::kSecond));
}

bool isDecimalInteger(std::string_view s) {
  // A lone sign fails, and so do spaces or a decimal point: "+12" passes, "-" and "1.0" do not.
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!isDigit(s[i])) return false;
  return true;
}

bool isFloatText(const std::string& s) {
  // regex_match needs the whole text to match, so inputs like "1.", ".5", "2e3", "0x1p4", "inf",
  // "Infinity" and "nan" pass, while "1.5s" fails.
  static const std::regex decimal(R"([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)", utils::kLinearRegex);
  static const std::regex hex(R"([+-]?0[xX]([0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)[pP][+-]?\d+)",
                               utils::kLinearRegex);
  static const std::regex special(R"([+-]?([iI][nN][fF]([iI][nN][iI][tT][yY])?|[nN][aA][nN]))", utils::kLinearRegex);
  return std::regex_match(s, decimal) || std::regex_match(s, hex) || std::regex_match(s, special);
}

// Truncation of a float to a signed 64-bit count; values that do not fit
// (and NaN) give the lowest count, as the processor's conversion does.
int64_t truncateToInt64(double d) {
  // A double outside the int64 range cannot be cast without undefined behaviour, so it is checked
  // first; -2^63 itself fits and is cast normally.
  if (std::isnan(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Returns -1 for any non-hex character, which unquoteLiteral treats as a malformed escape.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<int64_t> parseDuration(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // After the sign is removed, "-0" and "+0" also give 0, while a bare sign leaves an empty text
  // and fails.
  if (s == "0") return 0;
  if (s.empty()) return std::nullopt;
  uint64_t total = 0;
  while (!s.empty()) {
    // Every number must start with a digit or '.', so "h1" or "1h-2m" fails here.
    if (!(s[0] == '.' || isDigit(s[0]))) return std::nullopt;
    // Whole part.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // Checked before multiplying so v * 10 cannot wrap past 64 bits.
      if (v > kLimit / 10) return std::nullopt;
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return std::nullopt;
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction: digits beyond what a 64-bit count holds are dropped.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      size_t k = 0;
      for (; k < s.size() && isDigit(s[k]); ++k) {
        if (overflow) continue;
        // Once another digit could push f past the limit, the remaining digits are still consumed
        // but ignored, and scale stops growing with them.
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[k] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = k > 0;
      s.remove_prefix(k);
    }
    // A lone "." or ".s" has neither whole nor fraction digits.
    if (!pre && !post) return std::nullopt;
    // Unit: everything up to the next number.
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !isDigit(s[u])) ++u;
    // A number with no unit fails: "10" is rejected, since only a bare "0" is special.
    if (u == 0) return std::nullopt;
    uint64_t unit = unitOf(s.substr(0, u));
    if (unit == 0) return std::nullopt;
    s.remove_prefix(u);
    if (v > kLimit / unit) return std::nullopt;
    v *= unit;
    if (f > 0) {
      // The fraction becomes f * (unit / scale), truncated: for "1.5s", v = 1e9 and f = 5 with
      // scale 10 give 5 * 1e8, so the total is 1.5e9.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return std::nullopt;
    }
    // Pairs add up: "1h30m" gives 3.6e12 + 1.8e12 = 5.4e12 ns.
    total += v;
    if (total > kLimit) return std::nullopt;
  }
  // Unsigned 0 - total wraps to the two's-complement negation, so a total of exactly 2^63 becomes
  // INT64_MIN.
  if (neg) return static_cast<int64_t>(0 - total);
  if (total > kLimit - 1) return std::nullopt;
  return static_cast<int64_t>(total);
}

std::optional<std::string> unquoteLiteral(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  s = s.substr(1, s.size() - 2);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    // An unescaped quote or newline inside the literal makes it invalid.
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // A trailing lone backslash has no escape character after it.
    if (i + 1 >= s.size()) return std::nullopt;
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x':
      case 'u':
      case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + n > s.size()) return std::nullopt;
        uint32_t cp = 0;
        for (size_t k = 0; k < n; ++k) {
          int h = hexValue(s[i + k]);
          if (h < 0) return std::nullopt;
          cp = cp * 16 + static_cast<uint32_t>(h);
        }
        i += n;
        if (e == 'x') {
          // \x gives one raw byte, which need not be valid UTF-8 on its own.
          out += static_cast<char>(cp);
        } else {
          // Surrogate halves and values above U+10FFFF are not code points and are rejected.
          if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
          utils::text::appendRune(out, cp);
        }
        break;
      }
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        // Octal escapes take exactly three digits, the first already read as e.
        if (i + 2 > s.size()) return std::nullopt;
        uint32_t v = static_cast<uint32_t>(e - '0');
        for (size_t k = 0; k < 2; ++k) {
          char o = s[i + k];
          if (o < '0' || o > '7') return std::nullopt;
          v = v * 8 + static_cast<uint32_t>(o - '0');
        }
        // Three octal digits can reach 511 (\777), more than one byte holds.
        if (v > 255) return std::nullopt;
        i += 2;
        out += static_cast<char>(v);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// The time-out rule: a span with units, else a quoted span with units, else
// whole seconds, else seconds as a float cut to its integer part, else zero.
utils::Error Duration::UnmarshalTOML(std::string_view source) {
  // Any run of single quotes at either end is stripped, so a TOML literal string such as '5m'
  // reaches the parsers as 5m.
  std::string_view text = source;
  while (!text.empty() && text.front() == '\'') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\'') text.remove_suffix(1);

  if (auto d = parseDuration(text)) {
    Duration = *d;
    return {};
  }
  // Empty content is skipped, since "" can never be a span.
  if (auto content = unquoteLiteral(text); content && !content->empty()) {
    if (auto d = parseDuration(*content)) {
      Duration = *d;
      return {};
    }
  }
  // strtoll and strtod need a null-terminated string.
  std::string owned(text);
  if (isDecimalInteger(owned)) {
    errno = 0;
    long long n = std::strtoll(owned.c_str(), nullptr, 10);
    // A value outside the long long range falls through to the float reading below.
    if (errno != ERANGE) {
      // Bare integers count as seconds: "30" becomes 30 seconds.
      Duration = secondsSpan(n);
      return {};
    }
  }
  if (isFloatText(owned)) {
    // The float is truncated, not rounded: "1.9" becomes one second.
    Duration = secondsSpan(truncateToInt64(std::strtod(owned.c_str(), nullptr)));
    return {};
  }
  // Unreadable text silently becomes a zero span.
  Duration = 0;
  return {};
}

}  // namespace config
