// The command-line options: the argument vector (the input cut at NUL bytes)
// through the parser that returns its outcome instead of ending the process,
// and every argument through the integer syntax, checked against the
// standard library's conversion.
#include <charconv>
#include <limits>

#include "fuzz_support.hpp"
#include "options.hpp"

namespace {

// The integer option's syntax read with std::from_chars: sign, base prefix,
// digits of that base, signed 64-bit range.
struct Expected {
  bool ok = false;
  bool outOfRange = false;
  int64_t value = 0;
};

Expected reference(std::string_view s) {
  Expected e;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 1 && s[0] == '0') {
    switch (s[1]) {
      case 'x': case 'X': base = 16; s.remove_prefix(2); break;
      case 'o': case 'O': base = 8; s.remove_prefix(2); break;
      case 'b': case 'B': base = 2; s.remove_prefix(2); break;
      default: base = 8; s.remove_prefix(1); break;
    }
  }
  if (s.empty()) return e;
  // from_chars accepts no sign for an unsigned result; a sign here is a
  // syntax error, as is any byte that is not a digit of the base.
  for (char c : s) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'z') ? c - 'a' + 10 : (c >= 'A' && c <= 'Z') ? c - 'A' + 10 : 99;
    if (d >= base) return e;
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && magnitude > limit)) {
    e.outOfRange = true;
    return e;
  }
  FUZZ_CHECK(ec == std::errc() && end == s.data() + s.size());
  e.ok = true;
  e.value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::silenceSinks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto args = fuzzsupport::splitAtNul(fuzzsupport::asText(data, size));

  norvanti::resetOptions();
  const norvanti::ParseOutcome outcome = norvanti::parseOptions(args);
  switch (outcome.kind) {
    case norvanti::ParseOutcome::Parsed:
    case norvanti::ParseOutcome::Help:
      FUZZ_CHECK(outcome.error.empty());
      break;
    case norvanti::ParseOutcome::Failed:
      FUZZ_CHECK(!outcome.error.empty());
      break;
  }
  (void)norvanti::isYes(norvanti::uninstall);

  for (const auto& arg : args) {
    int64_t value = 0;
    const utils::Error err = norvanti::parseInt64(arg, value);
    const Expected want = reference(arg);
    if (want.ok) {
      FUZZ_CHECK(!err);
      FUZZ_CHECK(value == want.value);
    } else {
      // Digits past the range and a bad byte further on may be reported as
      // either; digits that are all valid report only the range.
      FUZZ_CHECK(err);
      FUZZ_CHECK(err.message() == "value out of range" || (!want.outOfRange && err.message() == "parse error"));
    }
  }
  return 0;
}
