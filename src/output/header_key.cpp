/*
 * Turns a header name into its canonical spelling, for example "content-TYPE" into "Content-Type";
 * a name holding any other character, such as an underscore or a space, comes back unchanged.
 */
#include "output/http.hpp"

namespace output {

std::string canonicalHeaderKey(std::string_view name) {
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!plain) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (auto& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

}  // namespace output
