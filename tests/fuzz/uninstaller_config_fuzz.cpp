// The uninstaller configuration: the input is the TOML text given to the
// loader (byte-order mark, environment references, parse, strict fill of the
// endpoint tables, TLS inheritance, the time-out rule). The time-out rule and
// its two readers (spans with units, quoted literals) also get the whole
// input as a value's source text, with a few properties checked.
#include <cstdlib>

#include "config/duration.hpp"
#include "config/loader.hpp"
#include "config/records.hpp"
#include "fuzz_support.hpp"

namespace {

constexpr std::string_view kName = "localnorvanticache.conf";

// `text` written as a double-quoted literal with escapes.
std::string quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void checkConfig(std::string_view text) {
  auto [err, cfg] = config::GetUninstallerConfiguration(kName, text);
  if (err) {
    FUZZ_CHECK(cfg == nullptr);
    const std::string& m = err.message();
    FUZZ_CHECK(m.rfind("Error parsing localnorvanticache.conf, ", 0) == 0 ||
               m == "localnorvanticache.conf: invalid configuration");
    return;
  }
  FUZZ_CHECK(cfg != nullptr);
  FUZZ_CHECK(cfg->InstallerConfig == nullptr && cfg->TenentInfo != nullptr);
  for (const auto& rec : {cfg->UninstallConfig, cfg->PasswordCheck, cfg->AgentPropertiesConfig}) {
    FUZZ_CHECK(rec != nullptr);
    FUZZ_CHECK(rec->Timeout == rec->StringTimeOut.Duration);
  }
}

void checkTimeoutRule(std::string_view text) {
  config::Duration d;
  FUZZ_CHECK(!d.UnmarshalTOML(text));

  const std::optional<int64_t> span = config::parseDuration(text);
  if (span) {
    // A span reads the same bare, between single quotes and as a literal.
    FUZZ_CHECK(d.Duration == *span);
    config::Duration single;
    single.UnmarshalTOML("'" + std::string(text) + "'");
    FUZZ_CHECK(single.Duration == *span);
    config::Duration literal;
    literal.UnmarshalTOML(quoted(text));
    FUZZ_CHECK(literal.Duration == *span);
  }
  // Any text survives the literal's escapes unchanged.
  const std::optional<std::string> back = config::unquoteLiteral(quoted(text));
  FUZZ_CHECK(back && *back == text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::silenceSinks();
  // References in the text to these are replaced (with escapes); others stay.
  setenv("NRV_FUZZ_PLAIN", "https://rmm.us.norvanti.example", 1);
  setenv("NRV_FUZZ_ESCAPED", "a\"b\\c$NRV_FUZZ_PLAIN", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzzsupport::asText(data, size);
  checkConfig(text);
  checkTimeoutRule(text);
  return 0;
}
