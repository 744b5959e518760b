// The key-value reader and the domain resolver. The input is cut at its
// first NUL byte: the first piece plays the agent's serverkey.txt, the rest
// its location.txt and, for the resolver on its own, a domain table. The
// uninstall driver's road is followed with the built-in domain table and
// templates: selection, "migrate" from the location file, resolution, and
// the names written into the templates.
#include "builtin_texts.hpp"
#include "config/keyvalue.hpp"
#include "config/records.hpp"
#include "fuzz_support.hpp"
#include "utils/text.hpp"

namespace {

// What the reader gives: keys that hold no " = " and do not start with
// white space, values without double quotes or surrounding white space.
void checkTable(const config::KeyValue& table) {
  for (const auto& [key, value] : table) {
    FUZZ_CHECK(!key.empty());
    FUZZ_CHECK(key.find(" = ") == std::string::npos);
    FUZZ_CHECK(value.find('"') == std::string::npos);
    FUZZ_CHECK(utils::text::trimSpace(value).size() == value.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::silenceSinks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzzsupport::asText(data, size);
  const size_t cut = text.find('\0');
  const std::string first(text.substr(0, cut));
  const std::string rest(cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1));
  // The resolver's diagnostic lines are written only with verbose output.
  config::Debug = size % 2 == 1;

  const config::KeyValue selectionFile = config::GetConfigMap(first);
  checkTable(selectionFile);
  auto [read, readErr] = config::ReadFileInfo(first, false);
  FUZZ_CHECK(!readErr);
  FUZZ_CHECK(read == selectionFile);

  // The uninstall driver's road with the built-in texts.
  config::KeyValue selection = selectionFile;
  const config::KeyValue locationFile = config::GetConfigMap(rest);
  checkTable(locationFile);
  auto loc = locationFile.find("location");
  selection["migrate"] = loc == locationFile.end() ? std::string() : loc->second;
  auto [names, domainErr] = config::ReadDomainInfo(selection, norvanti::domainvalues);
  FUZZ_CHECK(!domainErr);
  FUZZ_CHECK(names.count("RMM_AGENT_BUILD_VERSION") == 1);
  checkTable(names);
  (void)config::fillTemplate(norvanti::embconf, names);
  (void)config::fillTemplate(norvanti::installerConfig, names);

  // The resolver over a domain table from the input.
  auto [rows, rowsErr] = config::ReadDomainInfo(selectionFile, rest);
  FUZZ_CHECK(!rowsErr);
  checkTable(rows);
  config::Debug = false;
  return 0;
}
