/*
 * Shows the license text in pages through a Terminal, then reads one answer line and accepts only
 * yes or y. The Terminal's write, input and pause can be swapped for tests; the standard one uses
 * standard output, std::cin and a one-second sleep.
 */
#include "utils/license.hpp"

#include <chrono>
#include <iostream>
#include <thread>

#include "utils/log.hpp"
#include "utils/text.hpp"

namespace utils {

namespace {
constexpr std::string_view kPrompt = "Accept the terms in the License Agreement (Yes/No) [No]: ";
constexpr size_t kMaxAnswerBytes = 65535;
}  // namespace

Terminal standardTerminal() {
  return Terminal{[](std::string_view s) { out::write(s); }, &std::cin,
                  [] { std::this_thread::sleep_for(std::chrono::seconds(1)); }};
}

void paginate(std::string_view text, size_t pageSize, const Terminal& term) {
  std::string page;
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    // Pages count code points, not bytes: with a page size of 3, "héllo" gives "hél" then "lo".
    i += text::decodeRune(text, i, cp);
    text::appendRune(page, cp);
    if (++count == pageSize) {
      term.write(page + "\n");
      term.pause();
      page.clear();
      count = 0;
    }
  }
  // The final partial page gets the same line end and pause.
  if (count > 0) {
    term.write(page + "\n");
    term.pause();
  }
}

void paginate(std::string_view text, size_t pageSize) { paginate(text, pageSize, standardTerminal()); }

std::string readAnswerLine(std::istream& in) {
  std::string line;
  std::istream::int_type c;
  while ((c = in.get()) != std::istream::traits_type::eof()) {
    if (c == '\n') break;
    line += static_cast<char>(c);
    // Reading stops early so a very long line is not held whole; such a line is refused anyway.
    if (line.size() > kMaxAnswerBytes + 1) return "";  // too long whatever follows
  }
  if (in.bad()) return "";
  // A trailing carriage return is dropped first, so a 65535-byte answer ending in CR LF still
  // counts.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kMaxAnswerBytes) return "";
  return line;
}

bool GetLicenseAcceptance(std::string_view text, size_t pageSize, const Terminal& term) {
  paginate(text, pageSize, term);
  term.write(kPrompt);
  // A Terminal with no input stream gives an empty answer, which means refusal.
  const std::string answer = term.in ? text::toLowerAscii(text::trimSpace(readAnswerLine(*term.in))) : "";
  return answer == "yes" || answer == "y";
}

bool GetLicenseAcceptance(std::string_view text, size_t pageSize) {
  return GetLicenseAcceptance(text, pageSize, standardTerminal());
}

}  // namespace utils
