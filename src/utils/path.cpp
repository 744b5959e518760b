/*
 * Lexical operations on slash-separated paths that never touch the file system: clean splits a
 * path at each '/' and rebuilds it from the elements it keeps, and join, dir and isWithin pass
 * their input through clean, so every path they return or compare has the same canonical form.
 */
#include "utils/path.hpp"

#include <vector>

namespace utils::path {

std::string clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view elem = p.substr(i, j - i);
    if (elem.empty() || elem == ".") {
      // skip
    } else if (elem == "..") {
      // A ".." cancels the element before it only when that element is a real name; otherwise a
      // relative path keeps the "..", so "a/../../b" cleans to "../b", while a rooted path drops
      // it, so "/.." cleans to "/".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
    } else {
      parts.push_back(elem);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string join(std::initializer_list<std::string_view> elems) {
  std::string joined;
  for (auto e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  if (joined.empty()) return "";
  return clean(joined);
}

std::string base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  auto k = p.rfind('/');
  return std::string(k == std::string_view::npos ? p : p.substr(k + 1));
}

std::string dir(std::string_view p) {
  auto k = p.rfind('/');
  if (k == std::string_view::npos) return ".";
  // Keeping the last separator hands "/" rather than "" to clean for a path such as "/a", so its
  // directory stays the root.
  return clean(p.substr(0, k + 1));
}

bool isAbs(std::string_view p) { return !p.empty() && p.front() == '/'; }

bool isPlainElement(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool isWithin(std::string_view root, std::string_view p) {
  std::string r = clean(root), c = clean(p);
  if (c == r) return true;
  if (r == "/") return isAbs(c);
  if (r == ".") return !isAbs(c) && c != ".." && c.rfind("../", 0) != 0;
  // The separator test keeps a sibling with a shared prefix out: "/ab" is not within "/a".
  return c.size() > r.size() && c.compare(0, r.size(), r) == 0 && c[r.size()] == '/';
}

}  // namespace utils::path
