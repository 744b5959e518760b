#pragma once
// The system's error value: a message, or nothing on success.
#include <string>
#include <utility>

namespace utils {

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string message) : message_(std::move(message)), set_(true) {}

  // True when this holds an error.
  explicit operator bool() const { return set_; }
  bool ok() const { return !set_; }
  const std::string& message() const { return message_; }

  // "<fixed><cause>": a fixed message followed by the cause's text.
  static Error wrap(std::string_view fixed, const Error& cause) {
    return Error(std::string(fixed) + cause.message());
  }

  bool operator==(const Error& other) const = default;

 private:
  std::string message_;
  bool set_ = false;
};

}  // namespace utils
