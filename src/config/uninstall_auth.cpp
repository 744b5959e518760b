// Uninstall authorisation: asks the uninstall-policy service whether this
// asset may be uninstalled and, where the policy asks for it, has the
// password verified by the server. The password is sent only in the
// verification body; no log or output line carries it.
#include "config/uninstall_auth.hpp"

#include <nlohmann/json.hpp>

#include "config/dialogs.hpp"
#include "utils/json_decode.hpp"
#include "utils/log.hpp"

namespace config {

namespace {

constexpr std::string_view kBlocked = "Uninstallation is blocked";
constexpr std::string_view kWarning = "Warning";
constexpr std::string_view kPasswordTitle = "Enter password for uninstallation";
constexpr std::string_view kPasswordProtected = "It's password protected!!";
constexpr std::string_view kPasswordIncorrect = "Password is incorrect, so not proceeding with uninstallation";

// "E! [uninstall] <operation>:  <error>" on standard output.
void dialogFailure(std::string_view operation, const utils::Error& err) {
  utils::out::join("E! [uninstall] " + std::string(operation) + ": ", err);
}

void informUser(const std::string& text, const std::string& title) {
  // A dialog that cannot be shown is reported, but the caller's result does not change.
  if (auto err = showInfoDialog(text, title)) dialogFailure(kInfoDialogName, err);
}

std::string orDefault(const std::string& text, std::string_view fallback) {
  return text.empty() ? std::string(fallback) : text;
}

// One exchange against an endpoint with the asset's identity headers.
struct Exchange {
  std::string body;
  utils::Error err;
};

// Both the endpoint and TenentInfo are needed, since the identity headers come from the tenant
// record; either one missing fails before any connection. Every failure is logged here and returns
// an empty body with the error.
Exchange exchange(Config& cfg, const std::shared_ptr<ConnectProp>& endpoint, std::string_view payload) {
  if (!endpoint || !cfg.TenentInfo) {
    utils::Error err("endpoint not configured");
    utils::log::join("E! [uninstaller] Connect:", err);
    return {"", err};
  }
  const TenentDetails& who = *cfg.TenentInfo;
  output::HTTP http = cfg.GetHTTPConf(*endpoint, who.TenentId, who.AssetId, who.SecKey);
  if (auto err = http.Connect()) {
    utils::log::join("E! [uninstaller] Connect:", err);
    return {"", err};
  }
  auto answer = http.GetConfig(payload);
  if (answer.err) {
    utils::log::join("E! [uninstaller] GetConfig:", answer.err);
    return {"", answer.err};
  }
  return {std::move(answer.body), utils::Error()};
}

// Reads the three text members of an answer; any failure empties them all.
utils::Error decodeTexts(std::string_view body, std::string_view k1, std::string& v1, std::string_view k2,
                         std::string& v2, std::string_view k3, std::string& v3) {
  // The reader gets err by reference and records any failure in it, such as a body that is not an
  // object or a member of the wrong kind. The single check afterwards then empties all three
  // outputs, so a caller never sees a partly filled answer.
  auto [root, err] = utils::json::parse(body);
  if (!err) {
    utils::json::Reader reader(root, err);
    reader.field(k1, v1);
    reader.field(k2, v2);
    reader.field(k3, v3);
  }
  if (err) v1.clear(), v2.clear(), v3.clear();
  return err;
}

}  // namespace

std::pair<UninstallInf, utils::Error> decodeUninstallInf(std::string_view body) {
  UninstallInf inf;
  auto err = decodeTexts(body, "uninstallConfigType", inf.IsUninstall, "description", inf.Description, "title",
                         inf.Title);
  return {inf, err};
}

std::pair<PasswordCheck, utils::Error> decodePasswordCheck(std::string_view body) {
  PasswordCheck check;
  auto err = decodeTexts(body, "verificationStatus", check.IsPassCrt, "description", check.Description, "title",
                         check.Title);
  return {check, err};
}

std::string passwordBody(const std::string& password) {
  // Invalid UTF-8 is sent as U+FFFD rather than failing the request.
  return "{\"password\": " +
         nlohmann::json(password).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

std::pair<UninstallInf, utils::Error> getUninstallInf(Config& cfg) {
  auto answer = exchange(cfg, cfg.UninstallConfig, "");
  // A failed exchange has already been logged inside exchange, so the empty policy goes back
  // without a second line.
  if (answer.err) return {UninstallInf{}, answer.err};
  auto [inf, err] = decodeUninstallInf(answer.body);
  if (err) utils::log::join("E! [uninstaller] Unmarshal :", err);
  return {inf, err};
}

PasswordCheck checkPassword(Config& cfg, const std::string& password) {
  auto answer = exchange(cfg, cfg.PasswordCheck, passwordBody(password));
  // On a failed exchange the verdict is empty, which UninstallApp treats as neither "true" nor
  // "false": no message and no uninstall.
  if (answer.err) return {};
  auto [check, err] = decodePasswordCheck(answer.body);
  if (err) utils::log::join("E! [uninstaller] Unmarshal :", err);
  return check;
}

bool Config::UninstallApp(const std::string& password, const std::string& silent) {
  // Only the exact text "true" selects quiet mode, where messages go to standard output instead of
  // dialogs.
  const bool quiet = silent == "true";
  auto [policy, err] = getUninstallInf(*this);
  if (err) return false;
  std::string title = policy.Title;

  // "ALLOWED" returns at once, without a password and without contacting the verification service.
  if (policy.IsUninstall == "ALLOWED") return true;
  if (policy.IsUninstall == "BLOCKED") {
    std::string text = orDefault(policy.Description, kBlocked);
    if (quiet) {
      utils::out::line(text);
    } else {
      informUser(text, orDefault(title, kWarning));
    }
    return false;
  }
  // Any other policy value, an empty one included, refuses without a message.
  if (policy.IsUninstall != "ALLOWED_WITH_PASSWORD") return false;

  std::string entered = password;
  // A password given by the caller skips the prompt. Without one, quiet mode cannot ask and
  // refuses.
  if (entered.empty()) {
    if (quiet) {
      utils::out::line(kPasswordProtected);
      return false;
    }
    if (title.empty()) title = kPasswordTitle;
    auto [typed, dialogErr] = askPassword(title);
    // A dialog failure is printed and refuses; any typed answer, even an empty one, goes on to
    // verification.
    if (dialogErr) {
      dialogFailure(kPasswordDialogName, dialogErr);
      return false;
    }
    entered = std::move(typed);
  }

  config::PasswordCheck verdict = checkPassword(*this, entered);
  if (verdict.IsPassCrt == "true") return true;
  // The dialog shows the policy answer's description, not the verdict's, and falls back to
  // kPasswordIncorrect. Quiet mode always prints kPasswordIncorrect.
  if (verdict.IsPassCrt == "false") {
    if (quiet) {
      utils::out::line(kPasswordIncorrect);
    } else {
      informUser(orDefault(policy.Description, kPasswordIncorrect), orDefault(title, kWarning));
    }
  }
  return false;
}

}  // namespace config
