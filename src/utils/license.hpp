#pragma once
// The terms-of-use prompt: the text in pages of a fixed number of characters,
// then the question on standard input.
#include <functional>
#include <istream>
#include <string>
#include <string_view>

namespace utils {

// Where the prompt writes, reads and waits; the defaults are standard output,
// standard input and a one-second sleep.
struct Terminal {
  std::function<void(std::string_view)> write;
  std::istream* in = nullptr;
  std::function<void()> pause;
};
Terminal standardTerminal();

// Writes the text in pages of `pageSize` code points (at least 1), each page
// followed by a line end and a pause. Invalid UTF-8 bytes count as one
// character each and are written as U+FFFD.
void paginate(std::string_view text, size_t pageSize);
void paginate(std::string_view text, size_t pageSize, const Terminal& term);

// Shows the text, asks for acceptance and reads one answer line: true for
// "yes" or "y" (trimmed, any letter case).
bool GetLicenseAcceptance(std::string_view text, size_t pageSize);
bool GetLicenseAcceptance(std::string_view text, size_t pageSize, const Terminal& term);

// One answer line from the stream without its line end; empty at the end of
// input, on a read error, or when the line holds 65536 bytes or more.
std::string readAnswerLine(std::istream& in);

}  // namespace utils
