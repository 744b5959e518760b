#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config/dialogs.hpp"
#include "config/loader.hpp"
#include "config/uninstall_auth.hpp"
#include "support/local_services.hpp"
#include "support/log_capture.hpp"
#include "support/stand_ins.hpp"

namespace {

using nlohmann::json;

TEST(PasswordBody, ExactFormAndEscaping) {
  // The prefix is fixed, with one space after the colon, and an empty password still yields a
  // member.
  EXPECT_EQ(config::passwordBody("abc"), R"({"password": "abc"})");
  EXPECT_EQ(config::passwordBody(""), R"({"password": ""})");
  // Quotes, backslashes, control characters, non-ASCII text and text imitating a second member
  // must all round-trip through a JSON parser as one member equal to the input.
  for (const std::string& pw : {std::string("a\"b\\c"), std::string("\"\\\"\\"), std::string("tab\there\nnl\x01"),
                               std::string("ünï €"), std::string("}\"password\": \"x")}) {
    const std::string body = config::passwordBody(pw);
    // rfind starting at position 0 is a prefix test.
    ASSERT_EQ(body.rfind("{\"password\": \"", 0), 0u) << body;
    ASSERT_EQ(body.back(), '}');
    auto decoded = json::parse(body);
    ASSERT_EQ(decoded.size(), 1u) << body;
    EXPECT_EQ(decoded["password"].get<std::string>(), pw) << body;
  }
}

TEST(DecodeAnswers, TextMembersOnly) {
  struct Case {
    std::string body;
    config::UninstallInf want;
    bool error;
  };
  // Member names match regardless of case, and unknown members of any kind are ignored; null
  // counts as empty, and a bare null body decodes to all-empty fields without error; a known
  // member of another kind, a non-object or an empty body is an error, and then every field is
  // empty.
  const std::vector<Case> cases = {
      {R"({"uninstallConfigType":"ALLOWED","description":"d","title":"t","extra":[1]})", {"ALLOWED", "d", "t"}, false},
      {R"({"UNINSTALLCONFIGTYPE":"BLOCKED","Description":"d"})", {"BLOCKED", "d", ""}, false},
      {R"({"uninstallConfigType":"BLOCKED","description":null})", {"BLOCKED", "", ""}, false},
      {"null", {"", "", ""}, false},
      // Any member of another kind fails the whole answer.
      {R"({"uninstallConfigType":"ALLOWED","title":5})", {"", "", ""}, true},
      {R"({"uninstallConfigType":true})", {"", "", ""}, true},
      {R"(["ALLOWED"])", {"", "", ""}, true},
      {"ALLOWED", {"", "", ""}, true},
      {"", {"", "", ""}, true},
  };
  for (const auto& c : cases) {
    auto [inf, err] = config::decodeUninstallInf(c.body);
    EXPECT_EQ(inf.IsUninstall, c.want.IsUninstall) << c.body;
    EXPECT_EQ(inf.Description, c.want.Description) << c.body;
    EXPECT_EQ(inf.Title, c.want.Title) << c.body;
    EXPECT_EQ(static_cast<bool>(err), c.error) << c.body;
  }
  // A boolean verificationStatus is an error and empties the whole result, while a text value
  // under any capitalization decodes.
  auto [check, err] = config::decodePasswordCheck(R"({"verificationStatus":true,"description":"d"})");
  EXPECT_TRUE(err);
  EXPECT_EQ(check.IsPassCrt, "");
  EXPECT_EQ(check.Description, "");
  auto [ok, okErr] = config::decodePasswordCheck(R"({"VerificationStatus":"true"})");
  EXPECT_FALSE(okErr);
  EXPECT_EQ(ok.IsPassCrt, "true");
}

// UninstallApp against the local server, with the osascript stand-in first
// on PATH answering the dialogs from a queue.
struct AppCase {
  std::string name;
  json policy;                 // the policy route's response
  std::vector<json> verify;    // the verification route's responses (none: 404)
  // Judging by the cases, silent is text, and only "true" is silent: "yes" behaves as interactive.
  std::string password, silent;
  std::string queue;           // osascript answers, one a line
  bool result;
  std::vector<std::string> out;      // standard output lines
  std::vector<std::string> dialogs;  // "info|<text>|<title>" or "password|<title>"
  std::vector<std::string> sent;     // passwords received by the verification endpoint
  std::vector<std::string> log;      // beginnings of the log lines
};

// A route response is an object whose "json" member is the body sent back; failing sets a status
// with a non-JSON body instead.
json policy(const std::string& type, const std::string& description = "", const std::string& title = "") {
  return {{"json", {{"uninstallConfigType", type}, {"description", description}, {"title", title}}}};
}
json answer(json body) { return json{{"json", std::move(body)}}; }
json failing(int status) { return json{{"status", status}, {"body", "no"}}; }
json verdict(const std::string& status) {
  return {{"json", {{"verificationStatus", status}, {"description", "server text"}, {"title", "server title"}}}};
}

// The quote and backslash in kSecret exercise escaping in the verification body, and its "S3cr"
// prefix is searched for in every output and log line.
const std::string kSecret = "S3cr\"t\\pw";

// ALLOWED succeeds without any verification request even though a response is queued; lowercase
// "allowed" and an empty type are refused; BLOCKED prints or shows the description, defaulting to
// "Uninstallation is blocked", with "Warning" as the default dialog title, and a failing dialog is
// reported on standard output.
std::vector<AppCase> appCases() {
  // With a password policy, silent mode without a password sends nothing; a password passed in
  // skips the password dialog, and a refusal shows this text in a Warning dialog or prints it when
  // silent.
  const std::string wrong = "Password is incorrect, so not proceeding with uninstallation";
  // The password dialog title defaults to "Enter password for uninstallation" and is reused for
  // the refusal dialog; an empty typed password is still verified; a cancelled dialog sends
  // nothing; only the text "true" is accepted; failed requests and undecodable bodies are logged,
  // including a 403 carrying ALLOWED.
  return {
      {"Allowed", policy("ALLOWED"), {verdict("true")}, "", "false", "", true, {}, {}, {}, {}},
      {"AllowedLowerCaseIsNotAllowed", policy("allowed"), {}, "", "true", "", false, {}, {}, {}, {}},
      {"UnknownPolicy", policy(""), {}, kSecret, "false", "", false, {}, {}, {}, {}},
      {"BlockedSilent", policy("BLOCKED", "Blocked by admin", "T"), {}, "", "true", "", false,
       {"Blocked by admin"}, {}, {}, {}},
      {"BlockedSilentDefaultText", policy("BLOCKED"), {}, "", "true", "", false, {"Uninstallation is blocked"}, {},
       {}, {}},
      {"BlockedDialogDefaults", policy("BLOCKED"), {}, "", "false", "", false, {},
       {"info|Uninstallation is blocked|Warning"}, {}, {}},
      {"BlockedSilentYesIsInteractive", policy("BLOCKED", "D", "Title"), {}, "", "yes", "", false, {},
       {"info|D|Title"}, {}, {}},
      {"BlockedDialogFails", policy("BLOCKED", "D", "Title"), {}, "", "false", "fail", false,
       {"E! [uninstall] InfoDialog:  exit status 1: execution error: Not authorized to send Apple events to System "
        "Events. (-1743)"},
       {"info|D|Title"}, {}, {}},
      {"PasswordSilentWithoutPassword", policy("ALLOWED_WITH_PASSWORD"), {verdict("true")}, "", "true", "", false,
       {"It's password protected!!"}, {}, {}, {}},
      {"PasswordSilentRight", policy("ALLOWED_WITH_PASSWORD"), {verdict("true")}, kSecret, "true", "", true, {}, {},
       {kSecret}, {}},
      {"PasswordSilentWrong", policy("ALLOWED_WITH_PASSWORD", "D", "T"), {verdict("false")}, kSecret, "true", "",
       false, {wrong}, {}, {kSecret}, {}},
      {"PasswordOptionInteractiveWrong", policy("ALLOWED_WITH_PASSWORD"), {verdict("false")}, kSecret, "false", "",
       false, {}, {"info|" + wrong + "|Warning"}, {kSecret}, {}},
      {"PasswordDialogRight", policy("ALLOWED_WITH_PASSWORD", "", "Remove?"), {verdict("true")}, "", "false",
       "text " + kSecret, true, {}, {"password|Remove?"}, {kSecret}, {}},
      {"PasswordDialogWrongKeepsDialogTitle", policy("ALLOWED_WITH_PASSWORD", "Ask your admin"), {verdict("false")},
       "", "false", "text " + kSecret, false, {},
       {"password|Enter password for uninstallation", "info|Ask your admin|Enter password for uninstallation"},
       {kSecret}, {}},
      {"PasswordDialogEmptyIsStillVerified", policy("ALLOWED_WITH_PASSWORD"), {verdict("false")}, "", "false", "ok",
       false, {}, {"password|Enter password for uninstallation", "info|" + wrong + "|Enter password for uninstallation"},
       {""}, {}},
      {"PasswordDialogCanceled", policy("ALLOWED_WITH_PASSWORD"), {verdict("true")}, "", "false", "cancel", false,
       {"E! [uninstall] PasswordDialog:  dialog canceled"}, {"password|Enter password for uninstallation"}, {}, {}},
      {"VerificationStatusNotText", policy("ALLOWED_WITH_PASSWORD"),
       {answer(json{{"verificationStatus", true}})}, kSecret, "false", "", false, {}, {}, {kSecret},
       {"E! [uninstaller] Unmarshal : "}},
      {"VerificationStatusOther", policy("ALLOWED_WITH_PASSWORD"), {verdict("TRUE")}, kSecret, "true", "", false, {},
       {}, {kSecret}, {}},
      {"VerificationRequestFails", policy("ALLOWED_WITH_PASSWORD"), {failing(500)}, kSecret,
       "true", "", false, {}, {}, {kSecret}, {"E! [uninstaller] GetConfig: when writing to ["}},
      {"PolicyRequestFails", json{{"status", 403}, {"json", {{"uninstallConfigType", "ALLOWED"}}}}, {}, "", "false", "",
       false, {}, {}, {}, {"E! [uninstaller] GetConfig: when writing to ["}},
      {"PolicyBodyNotJson", json{{"body", "<html>ALLOWED</html>"}}, {}, "", "false", "", false, {}, {}, {},
       {"E! [uninstaller] Unmarshal : "}},
  };
}

class UninstallApp : public ::testing::TestWithParam<AppCase> {};

TEST_P(UninstallApp, PolicyAndVerification) {
  const AppCase& c = GetParam();
  // The verify route exists only when responses are listed, so its absence makes the server answer
  // 404.
  json routes = json::array({{{"method", "POST"}, {"path", "/policy"}, {"responses", json::array({c.policy})}}});
  if (!c.verify.empty()) routes.push_back({{"method", "POST"}, {"path", "/verify"}, {"responses", c.verify}});
  testsupport::Server server(routes);

  testsupport::TempDir dir;
  const std::string queue = dir.write("answers", c.queue + "\n");
  testsupport::PathPrefix path(std::string(NORVANTI_SOURCE_DIR) + "/tools/standins");
  ::setenv("NORVANTI_OSASCRIPT_SCRIPT", queue.c_str(), 1);
  ::setenv("NORVANTI_STANDIN_LOG", dir.file("standins.log").c_str(), 1);

  config::Config cfg;
  cfg.TenentInfo = std::make_shared<config::TenentDetails>();
  // These values travel as the App-Acc, Asset-Id and Asset-Token headers checked below.
  cfg.TenentInfo->TenentId = 11;
  cfg.TenentInfo->AssetId = 22;
  cfg.TenentInfo->SecKey = "tok";
  cfg.UninstallConfig = config::newConnectProp();
  cfg.UninstallConfig->URL = server.url("/policy");
  cfg.PasswordCheck = config::newConnectProp();
  cfg.PasswordCheck->URL = server.url("/verify");
  cfg.PasswordCheck->Headers = std::make_shared<std::map<std::string, std::string>>(
      std::map<std::string, std::string>{{"Content-Type", "application/json"}});

  testsupport::Captured cap;
  const bool result = cfg.UninstallApp(c.password, c.silent);
  auto out = cap.outLines();
  // The variables are unset before any ASSERT can return early, so a failing case does not leave
  // them set for later tests.
  auto log = cap.logLines();
  ::unsetenv("NORVANTI_OSASCRIPT_SCRIPT");
  ::unsetenv("NORVANTI_STANDIN_LOG");

  EXPECT_EQ(result, c.result);
  EXPECT_EQ(out, c.out);

  std::vector<std::string> dialogs;
  std::ifstream calls(dir.file("standins.log"));
  // Each logged call is a JSON object whose args after "--" are the dialog texts, for example
  // info|D|Title; a script containing "default answer" marks the password dialog.
  for (std::string line; std::getline(calls, line);) {
    auto args = json::parse(line)["args"].get<std::vector<std::string>>();
    auto dash = std::find(args.begin(), args.end(), "--");
    ASSERT_NE(dash, args.end()) << line;
    bool password = line.find("default answer") != std::string::npos;
    std::string d = password ? "password" : "info";
    for (auto it = dash + 1; it != args.end(); ++it) d += "|" + *it;
    dialogs.push_back(d);
  }
  EXPECT_EQ(dialogs, c.dialogs);

  auto policyRequests = server.requestsTo("/policy");
  // Exactly one policy request is sent, with an empty body, even when verification follows.
  ASSERT_EQ(policyRequests.size(), 1u);
  EXPECT_EQ(policyRequests[0]["body"], "");
  EXPECT_EQ(testsupport::header(policyRequests[0], "App-Acc"), "11");
  EXPECT_EQ(testsupport::header(policyRequests[0], "Asset-Id"), "22");
  EXPECT_EQ(testsupport::header(policyRequests[0], "Asset-Token"), "tok");

  std::vector<std::string> sent;
  for (const auto& r : server.requestsTo("/verify")) {
    EXPECT_EQ(testsupport::header(r, "App-Acc"), "11");
    EXPECT_EQ(testsupport::header(r, "Content-Type"), "application/json");
    const std::string body = r["body"].get<std::string>();
    // The body must equal passwordBody of its own decoded password, so the exact form is required,
    // not just valid JSON.
    EXPECT_EQ(body, config::passwordBody(json::parse(body)["password"].get<std::string>()));
    sent.push_back(json::parse(body)["password"].get<std::string>());
  }
  EXPECT_EQ(sent, c.sent);

  ASSERT_EQ(log.size(), c.log.size()) << ::testing::PrintToString(log);
  // Log lines are compared by prefix because their endings carry varying details such as URLs and
  // error text.
  for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].rfind(c.log[i], 0), 0u) << log[i];

  // The password is never written anywhere.
  EXPECT_EQ(cap.out().find("S3cr"), std::string::npos);
  for (const auto& line : log) EXPECT_EQ(line.find("S3cr"), std::string::npos) << line;
}

// Each instance is named after its case so failures identify the row.
INSTANTIATE_TEST_SUITE_P(Table, UninstallApp, ::testing::ValuesIn(appCases()),
                         [](const auto& info) { return info.param.name; });

TEST(Dialogs, TextsReachOsascriptOnlyAsArguments) {
  // If spliced into a script, this text would break out of a string and run a shell command.
  const std::string text = "\" & (do shell script \"touch /tmp/x\") & \"";
  auto info = config::infoDialogArgs(text, "-e");
  auto dash = std::find(info.begin(), info.end(), "--");
  ASSERT_NE(dash, info.end());
  EXPECT_EQ(std::vector<std::string>(dash + 1, info.end()), (std::vector<std::string>{text, "-e"}));
  // No argument before "--" may contain the text, and the option-like title "-e" must also stay
  // after it as plain data.
  for (auto it = info.begin(); it != dash; ++it) EXPECT_EQ(it->find("touch"), std::string::npos);

  auto pw = config::passwordDialogArgs(text);
  dash = std::find(pw.begin(), pw.end(), "--");
  ASSERT_NE(dash, pw.end());
  EXPECT_EQ(std::vector<std::string>(dash + 1, pw.end()), std::vector<std::string>{text});
}

TEST(Dialogs, MissingOsascriptIsADialogFailure) {
  testsupport::TempDir empty;
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  auto err = config::showInfoDialog("t", "T");
  auto [typed, pwErr] = config::askPassword("T");
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(err);
  EXPECT_TRUE(pwErr);
  // A missing tool must not be reported as the user cancelling.
  EXPECT_NE(pwErr.message(), "dialog canceled");
  EXPECT_EQ(typed, "");
}

}  // namespace
