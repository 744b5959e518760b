// Loading of TOML configuration texts: byte-order mark, environment
// references, parsing, and the source text of a value.
#include "config/loader.hpp"

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "output/http.hpp"
#include "utils/linear_regex.hpp"

namespace config {

namespace {

// "${NAME}" or "$NAME", built once, on first use (a failure to build it then
// reaches the caller instead of ending the program before main).
const std::regex& envVarRe() {
  static const std::regex re(R"(\$\{(\w+)\}|\$(\w+))", utils::kLinearRegex);
  return re;
}

// Puts a backslash before each double quote and doubles each backslash.
std::string envVarEscaper(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Every reference is found before any is replaced; each then replaces the
// first occurrence of its own text in the text as it stands at that point.
std::string substituteEnv(std::string text) {
  struct Ref {
    std::string whole, name;
  };
  std::vector<Ref> refs;
  for (std::sregex_iterator it(text.begin(), text.end(), envVarRe()), end; it != end; ++it) {
    const std::smatch& m = *it;
    refs.push_back({m.str(0), m[1].matched ? m.str(1) : m.str(2)});
  }
  for (const auto& ref : refs) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment, so reading it is safe from any thread
    const char* value = std::getenv(ref.name.c_str());
    if (!value) continue;
    auto at = text.find(ref.whole);
    if (at == std::string::npos) continue;
    text.replace(at, ref.whole.size(), envVarEscaper(value));
  }
  return text;
}

// Byte offset of a (1-based line, 1-based column in code points) position.
size_t offsetOf(std::string_view text, const toml::source_position& pos) {
  size_t at = 0;
  for (toml::source_index line = 1; line < pos.line; ++line) {
    auto nl = text.find('\n', at);
    if (nl == std::string_view::npos) return text.size();
    at = nl + 1;
  }
  for (toml::source_index col = 1; col < pos.column && at < text.size(); ++col) {
    ++at;  // past the lead byte, then past the continuation bytes
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

}  // namespace

std::pair<ParsedConfig, utils::Error> parseConfig(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  ParsedConfig parsed;
  parsed.text = substituteEnv(std::string(bytes));
  try {
    parsed.table = std::make_shared<toml::table>(toml::parse(parsed.text));
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return {ParsedConfig{}, utils::Error("toml: line " + std::to_string(at.line) + ", column " +
                                         std::to_string(at.column) + ": " + std::string(e.description()))};
  }
  return {std::move(parsed), utils::Error()};
}

std::string sourceText(const ParsedConfig& parsed, const toml::node& value) {
  const auto& region = value.source();
  if (!region.begin || !region.end) return {};
  size_t begin = offsetOf(parsed.text, region.begin);
  size_t end = offsetOf(parsed.text, region.end);
  if (end <= begin) return {};
  return parsed.text.substr(begin, end - begin);
}

std::shared_ptr<ConnectProp> newConnectProp() {
  auto rec = std::make_shared<ConnectProp>();
  rec->URL = std::string(kDefaultEndpointURL);
  rec->Method = "POST";
  rec->StringTimeOut.Duration = 300 * output::kSecond;
  rec->Timeout = 300 * output::kSecond;
  return rec;
}

}  // namespace config
