/*
 * Builds quoted text for messages: each UTF-8 code point is either copied, given a named escape,
 * or given a numeric escape, and invalid bytes are escaped one at a time.
 */
#include "utils/format.hpp"

#include <cstdio>

#include "utils/text.hpp"

namespace utils {

namespace {

// Rejects C0 and C1 controls, DEL, the soft hyphen, the byte-order mark and the listed format and
// separator ranges; everything else is copied unchanged.
bool printable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;
  if (cp == 0xAD || cp == 0xFEFF || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F))
    return false;
  return true;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  char buf[16];  // the longest escape, \UXXXXXXXX, fits with room to spare
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t len = text::decodeRune(text, i, cp);
    // Only the first byte of an invalid sequence is escaped, then decoding resumes at the next
    // byte; a lone 0xFF byte becomes \xff.
    if (text::isBadRune(cp, len)) {
      (void)std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += buf;
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (printable(cp)) {
          // Printable code points keep their original UTF-8 bytes.
          out.append(text.substr(i, len));
        } else if (cp < 0x80) {
          (void)std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
          out += buf;
        } else if (cp < 0x10000) {
          (void)std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
          out += buf;
        } else {
          (void)std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
          out += buf;
        }
    }
    i += len;
  }
  return out + "\"";
}

// Gives <nil> for an error with no message set, or the message when one is held.
std::string v(const Error& err) { return err ? err.message() : std::string("<nil>"); }

}  // namespace utils
