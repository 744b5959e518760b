#pragma once
// The three sinks of the program, never mixed up:
//   utils::out   user-facing lines on standard output;
//   utils::log   the process-wide log on standard error, each line prefixed
//                with the local "YYYY/MM/DD HH:MM:SS ";
//   utils::slog  the structured logger (one line of the system uses it).
#include <string_view>

#include "utils/format.hpp"

namespace utils {

namespace out {
void line(std::string_view text);   // text and a line end on standard output
void write(std::string_view text);  // text as is, no line end
template <typename... A>
void join(const A&... pieces) {
  line(utils::join(pieces...));
}
void flush();
}  // namespace out

namespace log {
void line(std::string_view text);  // one log line (date prefix added)
template <typename... A>
void join(const A&... pieces) {
  line(utils::join(pieces...));
}
void flush();
}  // namespace log

namespace slog {
void info(std::string_view text);  // structured line at the information level
}

// Ends the process with the code after flushing standard output and the logs.
// No clean-up of any kind runs afterwards.
[[noreturn]] void exitProcess(int code);

}  // namespace utils
