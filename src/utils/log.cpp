#include "utils/log.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

// AddressSanitizer builds: exitProcess ends with _exit, so the leak check that
// LeakSanitizer would run at exit has to be asked for first.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORVANTI_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(NORVANTI_LEAK_CHECK)
#define NORVANTI_LEAK_CHECK 1
#endif
#ifdef NORVANTI_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace utils {

namespace {

std::shared_ptr<spdlog::logger> makeLogger(const char* name, const char* pattern) {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  auto logger = std::make_shared<spdlog::logger>(name, sink);
  logger->set_pattern(pattern, spdlog::pattern_time_type::local);
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  return logger;
}

spdlog::logger& plainLogger() {
  static auto logger = makeLogger("norvanti", "%Y/%m/%d %H:%M:%S %v");
  return *logger;
}

spdlog::logger& structuredLogger() {
  static auto logger = makeLogger("norvanti-structured", "%Y/%m/%d %H:%M:%S level=%l msg=%v");
  return *logger;
}

}  // namespace

namespace out {
void line(std::string_view text) {
  std::cout << text << '\n';
  std::cout.flush();
}
void write(std::string_view text) {
  std::cout << text;
  std::cout.flush();
}
void flush() { std::cout.flush(); }
}  // namespace out

namespace log {
void line(std::string_view text) {
  std::cout.flush();  // keep the order of the two streams when both go to one file
  plainLogger().info("{}", text);
}
void flush() { plainLogger().flush(); }
}  // namespace log

namespace slog {
void info(std::string_view text) {
  std::cout.flush();
  structuredLogger().info("{}", quote(text));
}
}  // namespace slog

void exitProcess(int code) {
  std::cout.flush();
  (void)std::fflush(stdout);  // the exit code stands whether or not the flushes succeed
  plainLogger().flush();
  structuredLogger().flush();
  (void)std::fflush(stderr);
#ifdef NORVANTI_LEAK_CHECK
  __lsan_do_leak_check();  // reports and ends the process when something leaked
#endif
  _exit(code);
}

}  // namespace utils
