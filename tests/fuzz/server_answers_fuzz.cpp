// The four server answers: every input is decoded as the installer
// information, the agent-properties answer (whose "rmmUrl" object then
// updates endpoint records as endpoint discovery does), the uninstall policy
// and the password verification. The input also goes through the password
// verification body, which must stay valid JSON.
#include <nlohmann/json.hpp>

#include "config/records.hpp"
#include "config/uninstall_auth.hpp"
#include "config/uninstaller_config.hpp"
#include "fuzz_support.hpp"
#include "installer/installer_info.hpp"

namespace {

bool isUtf8(std::string_view s) {
  try {
    (void)nlohmann::json(std::string(s)).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

void discover(std::string_view body) {
  auto [all, err] = config::decodeAllUrl(body);
  if (err) FUZZ_CHECK(all.Rmm.is_null());
  if (all.Rmm.is_null()) return;
  FUZZ_CHECK(all.Rmm.is_object());
  for (const char* endpoint : {"uninstallConfig", "verifyUninstallPassword", "NONE", ""}) {
    config::ConnectProp rec;
    rec.URL = std::string(config::kDefaultEndpointURL);
    rec.URL_ENDPOINT = endpoint;
    rec.ReloadURL(&all.Rmm);
    if (rec.URL_ENDPOINT == "NONE") FUZZ_CHECK(rec.URL == config::kDefaultEndpointURL);
    FUZZ_CHECK(!rec.URL.empty());
  }
  (void)config::getUrlString(&all.Rmm);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::silenceSinks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzzsupport::asText(data, size);

  installer::InstallerInfo info;
  (void)installer::decodeInstallerInfo(body, info);

  discover(body);

  auto [policy, policyErr] = config::decodeUninstallInf(body);
  if (policyErr) FUZZ_CHECK(policy.IsUninstall.empty() && policy.Description.empty() && policy.Title.empty());
  auto [verdict, verdictErr] = config::decodePasswordCheck(body);
  if (verdictErr) FUZZ_CHECK(verdict.IsPassCrt.empty() && verdict.Description.empty() && verdict.Title.empty());

  const std::string request = config::passwordBody(std::string(body));
  const nlohmann::json sent = nlohmann::json::parse(request, nullptr, false);
  FUZZ_CHECK(!sent.is_discarded() && sent.is_object() && sent.size() == 1 && sent["password"].is_string());
  if (isUtf8(body)) FUZZ_CHECK(sent["password"].get<std::string>() == body);
  return 0;
}
