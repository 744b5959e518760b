/*
 * Tests the configuration loader's building blocks. These are the time-out rule
 * (Duration::UnmarshalTOML over a value's source text, and the units-only parseDuration),
 * sourceText recovering a value exactly as written, and parseConfig with its byte-order mark,
 * syntax errors and environment references. Also covered are loadEndpointTable's defaults, strict
 * fill and TLS inheritance, and fillClientTLS. EnvVar sets or clears a variable for one scope and
 * restores it afterwards, so each test controls which references get substituted. mustParse fails
 * the calling test on a parse error, and loadEndpoint returns the fill's error for the test to
 * check.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "config/duration.hpp"
#include "config/loader.hpp"
#include "support/tls_settings.hpp"

namespace {

// Spans are nanosecond counts: kMs is one millisecond, kSec one second.
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSec = 1'000'000'000;

// Sets (or unsets) an environment variable for the length of a scope.
class EnvVar {
 public:
  // Remembers the earlier value, if any, before changing it. An empty optional unsets the
  // variable.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // Puts back the earlier value, or unsets the variable when there was none. EnvVars for one name
  // therefore unwind correctly in reverse order.
  ~EnvVar() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

config::ParsedConfig mustParse(std::string_view text) {
  auto [parsed, err] = config::parseConfig(text);
  EXPECT_FALSE(err) << err.message();
  return parsed;
}

// Reads a root-level string by key. "<missing>" is the value_or fallback when the node holds no
// string, and "<no table>" stands for a parse that gave no table.
std::string str(const config::ParsedConfig& p, std::string_view key) {
  return p.table ? p.table->get(key)->value_or(std::string("<missing>")) : "<no table>";
}

// Each source is a TOML value as written. A number without a unit counts as seconds, with any
// fraction cut (1.9 gives 1 s). Quoted or single-quoted span strings are read with their units,
// and anything unreadable gives 0. A quoted bare number ("30") and triple double quotes give 0,
// while triple single quotes work. The most negative nanosecond count is read, but one past the
// largest is not.
TEST(TimeoutRule, SourceTextCases) {
  struct Case {
    const char* source;
    int64_t want;
  } cases[] = {
      {R"("30s")", 30 * kSec},        {"30", 30 * kSec},
      {"2.5", 2 * kSec},              {"1.9", 1 * kSec},
      {"'45s'", 45 * kSec},           {"'''45s'''", 45 * kSec},
      {R"("abc")", 0},                {"abc", 0},
      {"1h30m", 5400 * kSec},         {R"("1h30m")", 5400 * kSec},
      {"-1.5s", -1500 * kMs},         {"+5m", 300 * kSec},
      {"300ms", 300 * kMs},           {".5s", 500 * kMs},
      {"1.5h", 5400 * kSec},          {"10us", 10'000},
      {"10\xC2\xB5s", 10'000},        {"7ns", 7},
      {"0", 0},                       {"-30", -30 * kSec},
      {R"("")", 0},                   {"", 0},
      {R"("30")", 0},                 {"30 s", 0},
      {"1h 30m", 0},                  {"5", 5 * kSec},
      {"1e2", 100 * kSec},            {"1d", 0},
      {R"("3\x30s")", 30 * kSec},     {R"("""30s""")", 0},
      {"true", 0},                    {"[1, 2]", 0},
      {"9223372036854775808ns", 0},   {"-9223372036854775808ns", INT64_MIN},
  };
  for (const auto& c : cases) {
    config::Duration d;
    d.Duration = 42;  // an unreadable value must not keep the old span
    // UnmarshalTOML reports no error even for unreadable text; only the span shows the outcome.
    EXPECT_FALSE(d.UnmarshalTOML(c.source)) << c.source;
    EXPECT_EQ(d.Duration, c.want) << c.source;
  }
}

// parseDuration reads only spans with units. A bare number, a lone dot and a lone unit give no
// value, while "-0" gives 0.
TEST(TimeoutRule, UnitsOnlyParser) {
  EXPECT_EQ(config::parseDuration("1h30m"), 5400 * kSec);
  EXPECT_EQ(config::parseDuration("30"), std::nullopt);
  EXPECT_EQ(config::parseDuration("-0"), 0);
  EXPECT_EQ(config::parseDuration("."), std::nullopt);
  EXPECT_EQ(config::parseDuration("s"), std::nullopt);
}

// Each case names a document, a table (empty for the root), a key and the exact text of the value.
// Quotes are kept, comments and surrounding blanks are dropped, and multi-line strings come back
// whole.
TEST(SourceText, RecoversValuesExactlyAsWritten) {
  struct Case {
    std::string doc, table, key, want;
  } cases[] = {
      {"a = \"30s\" # note\n", "", "a", "\"30s\""},
      {"a = '45s'", "", "a", "'45s'"},
      {"[t]\n\ta =\t2.5\t# x\r\nb = 1\r\n", "t", "a", "2.5"},
      {"a = \"\"\"x\ny = \"z\"\n\"\"\"\nb = 1\n", "", "a", "\"\"\"x\ny = \"z\"\n\"\"\""},
      {"x = { \"\xC3\xA4\xC3\xB6\" = \"10\xC2\xB5s\" }\n", "x", "\xC3\xA4\xC3\xB6", "\"10\xC2\xB5s\""},
      // Positions refer to the text after substitution.
      {"x = { a = \"${NRV_TEST_LONG}\", b = '5s' }\n", "x", "b", "'5s'"},
  };
  // Set before parsing, so the last case's reference expands to longer text and moves everything
  // after it.
  EnvVar longValue("NRV_TEST_LONG", "a much longer value than the reference");
  for (const auto& c : cases) {
    auto parsed = mustParse(c.doc);
    // An empty table name means the root table.
    const toml::table* t = c.table.empty() ? parsed.table.get() : parsed.table->get(c.table)->as_table();
    ASSERT_NE(t, nullptr) << c.doc;
    const toml::node* n = t->get(c.key);
    ASSERT_NE(n, nullptr) << c.doc;
    EXPECT_EQ(config::sourceText(parsed, *n), c.want) << c.doc;
  }
}

TEST(ParseConfig, ByteOrderMarkAndSyntaxErrors) {
  // A leading UTF-8 byte-order mark is skipped before parsing.
  auto parsed = mustParse("\xEF\xBB\xBFname = \"x\"\n");
  EXPECT_EQ(str(parsed, "name"), "x");
  auto [bad, err] = config::parseConfig("a = 1\nb = \n");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("toml: line 2", 0), 0u) << err.message();
  EXPECT_EQ(bad.table, nullptr);
}

TEST(ParseConfig, EnvironmentReferences) {
  EnvVar home("HOME", "/home/u");
  // HOMEPATH is cleared so that $HOMEPATH names an unset variable.
  EnvVar homepath("HOMEPATH", std::nullopt);
  EnvVar unset("NRV_TEST_UNSET", std::nullopt);
  EnvVar empty("NRV_TEST_EMPTY", "");
  EnvVar key("NRV_TEST_KEY", "renamed");

  auto p = mustParse(
      "a = \"${HOME}/x\"\n"
      "b = \"$HOMEPATH $HOME\"\n"
      "c = \"${NRV_TEST_UNSET}/x $NRV_TEST_UNSET\"\n"
      "d = \"[${NRV_TEST_EMPTY}]\"\n"
      "$NRV_TEST_KEY = \"k\" # $HOME in a comment\n"
      "e = \"${HOME}${HOME}\"\n");
  EXPECT_EQ(str(p, "a"), "/home/u/x");
  // $HOMEPATH names an unset variable and stays, but the reference $HOME of
  // the same line replaces the first "$HOME" of the text, inside $HOMEPATH;
  // the reference in the comment then replaces the next one, on this line.
  EXPECT_EQ(str(p, "b"), "/home/uPATH /home/u");
  // p.text is the text after substitution; the comment's own $HOME is still found there unchanged.
  EXPECT_NE(p.text.find("# $HOME in a comment"), std::string::npos);
  // References to unset variables stay as written, braced or bare.
  EXPECT_EQ(str(p, "c"), "${NRV_TEST_UNSET}/x $NRV_TEST_UNSET");
  // A variable that is set but empty is replaced by nothing.
  EXPECT_EQ(str(p, "d"), "[]");
  // Substitution happens before parsing, so a reference can form a key name.
  EXPECT_EQ(str(p, "renamed"), "k");
  // Two braced references side by side both expand.
  EXPECT_EQ(str(p, "e"), "/home/u/home/u");
}

// Long runs of name characters or digits are matched without recursing per
// character: 60000 of them exhausted the stack (found with the fuzz target).
TEST(ParseConfig, LongReferencesAndNumbersDoNotExhaustTheStack) {
  // The variable is unset, so the long bare reference must come back unchanged, and the braced
  // reference after it must still expand.
  const std::string name = "NRV_TEST_" + std::string(100000, 'L');
  EnvVar unset(name.c_str(), std::nullopt);
  EnvVar home("HOME", "/home/u");
  auto p = mustParse("a = \"$" + name + "\"\nb = \"${HOME}\"\n");
  EXPECT_EQ(str(p, "a"), "$" + name);
  EXPECT_EQ(str(p, "b"), "/home/u");
  {
    // With the long name set, its braced form and its bare form both expand, giving "vv".
    EnvVar set(name.c_str(), "v");
    EXPECT_EQ(str(mustParse("a = \"${" + name + "}$" + name + "\"\n"), "a"), "vv");
  }

  // Long digit runs in the time-out rule: a fraction of 100000 zeros still reads as 2 s, and an x
  // after a long number makes the whole value unreadable.
  config::Duration d;
  d.UnmarshalTOML("2." + std::string(100000, '0'));
  EXPECT_EQ(d.Duration, 2 * kSec);
  d.UnmarshalTOML("'" + std::string(100000, '7') + "'");  // seconds past the range: the float's cut
  EXPECT_EQ(d.Duration, 0);
  d.UnmarshalTOML("1" + std::string(100000, '0') + "x");
  EXPECT_EQ(d.Duration, 0);
}

// HOME is set and HOMEPATH is not. The one $HOME reference replaces the first "$HOME" of the text,
// the one inside $HOMEPATH, so the real $HOME stays as written, in the value and in p.text alike.
TEST(ParseConfig, HomePathCase) {
  EnvVar home("HOME", "/home/u");
  EnvVar homepath("HOMEPATH", std::nullopt);
  auto p = mustParse("v = \"$HOMEPATH $HOME\"\n");
  EXPECT_EQ(str(p, "v"), "/home/uPATH $HOME");
  EXPECT_NE(p.text.find("/home/uPATH $HOME"), std::string::npos);
}

TEST(ParseConfig, ReferencesAreFoundBeforeAnyReplacement) {
  // A's value is the text "$NRV_TEST_B", and B's value is "z".
  EnvVar a("NRV_TEST_A", "$NRV_TEST_B");
  EnvVar b("NRV_TEST_B", "z");
  auto p = mustParse("a = \"$NRV_TEST_A\"\nb = \"$NRV_TEST_B\"\n");
  // The value brought in by A is not a new reference, but B's step replaces
  // the first occurrence of its text, which now stands in a.
  EXPECT_EQ(str(p, "a"), "z");
  // b keeps its reference, since B's single replacement was spent on a.
  EXPECT_EQ(str(p, "b"), "$NRV_TEST_B");
}

TEST(ParseConfig, QuoteAndBackslashValuesRoundTrip) {
  // Backslashes and double quotes put inside a double-quoted string must read back unchanged, so
  // the substituted value has to be escaped.
  const std::string tricky = R"(C:\dir\"quoted" \\ end\)";
  EnvVar v("NRV_TEST_TRICKY", tricky);
  auto p = mustParse("v = \"${NRV_TEST_TRICKY}\"\n");
  EXPECT_EQ(str(p, "v"), tricky);
}

// Loads the table "t" of a document into a fresh endpoint record.
struct Loaded {
  std::shared_ptr<config::ConnectProp> rec;
  utils::Error err;
};
// Parses doc, which must hold a table named t, and fills a fresh record from it with the optional
// global TLS settings. The fill's error is returned, not checked.
Loaded loadEndpoint(std::string_view doc, const config::ClientTLS* global = nullptr) {
  auto parsed = mustParse(doc);
  Loaded out{config::newConnectProp(), {}};
  const toml::table* t = parsed.table->get("t")->as_table();
  EXPECT_NE(t, nullptr);
  out.err = config::loadEndpointTable(parsed, *t, *out.rec, global);
  return out;
}

TEST(EndpointTable, DefaultsAndFullFill) {
  auto rec = config::newConnectProp();
  EXPECT_EQ(rec->URL, "http://127.0.0.1:80");
  EXPECT_EQ(rec->Method, "POST");
  EXPECT_EQ(rec->StringTimeOut.Duration, 300 * kSec);
  EXPECT_EQ(rec->Timeout, 300 * kSec);
  EXPECT_EQ(rec->Headers, nullptr);
  EXPECT_FALSE(rec->IsConfSet());

  auto absent = loadEndpoint("[t]\nurlEndpoint = \"uninstallConfig\"\n");
  ASSERT_FALSE(absent.err) << absent.err.message();
  EXPECT_EQ(absent.rec->URL, "http://127.0.0.1:80");
  EXPECT_EQ(absent.rec->URL_ENDPOINT, "uninstallConfig");
  EXPECT_EQ(absent.rec->StringTimeOut.Duration, 300 * kSec);
  EXPECT_EQ(absent.rec->Timeout, 300 * kSec);

  // Every key the endpoint table accepts, each mapped to its record field, with headers given as a
  // subtable.
  auto full = loadEndpoint(R"([t]
  url = "https://h/x"
  urlEndpoint = "NONE"
  timeout = "30s"
  method = "PUT"
  username = "u"
  password = "p"
  tls_ca = "ca.pem"
  tls_cert = "c.pem"
  tls_key = "k.pem"
  insecure_skip_verify = true
  ssl_ca = "sca"
  ssl_cert = "scert"
  ssl_key = "skey"
[t.headers]
  Content-Type = "application/json"
  app-acc = "9"
)");
  ASSERT_FALSE(full.err) << full.err.message();
  const auto& r = *full.rec;
  EXPECT_EQ(r.URL, "https://h/x");
  EXPECT_EQ(r.URL_ENDPOINT, "NONE");
  EXPECT_EQ(r.StringTimeOut.Duration, 30 * kSec);
  EXPECT_EQ(r.Timeout, 30 * kSec);
  EXPECT_EQ(r.Method, "PUT");
  EXPECT_EQ(r.Username, "u");
  EXPECT_EQ(r.Password, "p");
  EXPECT_EQ(r.TLSCA, "ca.pem");
  EXPECT_EQ(r.TLSCert, "c.pem");
  EXPECT_EQ(r.TLSKey, "k.pem");
  EXPECT_TRUE(r.InsecureSkipVerify);
  EXPECT_EQ(r.SSLCA, "sca");
  EXPECT_EQ(r.SSLCert, "scert");
  EXPECT_EQ(r.SSLKey, "skey");
  ASSERT_NE(r.Headers, nullptr);
  EXPECT_EQ(*r.Headers, (std::map<std::string, std::string>{{"Content-Type", "application/json"}, {"app-acc", "9"}}));

  // An empty headers subtable gives a non-null, empty map, unlike a table with no headers at all,
  // where Headers stays null.
  auto emptyHeaders = loadEndpoint("[t]\n[t.headers]\n");
  ASSERT_FALSE(emptyHeaders.err);
  ASSERT_NE(emptyHeaders.rec->Headers, nullptr);  // a table, though empty
  EXPECT_TRUE(emptyHeaders.rec->Headers->empty());
}

// The time-out rule read from a table: a comment after the value is ignored, and an array or
// unreadable string gives 0 without failing the load.
TEST(EndpointTable, TimeoutForms) {
  struct Case {
    const char* line;
    int64_t want;
  } cases[] = {
      {"timeout = \"30s\" # thirty", 30 * kSec}, {"timeout = 30", 30 * kSec}, {"timeout = 2.5", 2 * kSec},
      {"timeout = '45s'", 45 * kSec},            {"timeout = \"abc\"", 0},    {"timeout = \"1h30m\"", 5400 * kSec},
      {"timeout = \"\"\"30s\"\"\"", 0},          {"timeout = [1]", 0},
  };
  for (const auto& c : cases) {
    auto l = loadEndpoint(std::string("[t]\n  ") + c.line + "\n  method = \"POST\"\n");
    ASSERT_FALSE(l.err) << c.line << ": " << l.err.message();
    EXPECT_EQ(l.rec->StringTimeOut.Duration, c.want) << c.line;
    EXPECT_EQ(l.rec->Timeout, c.want) << c.line;
  }
}

// Strict fill: unknown keys fail with the line and the field named. The match keeps case, so URL
// is unknown. A value of the wrong type fails with the type wanted and the type found, and header
// values must be strings.
TEST(EndpointTable, StrictFillErrors) {
  struct Case {
    const char* doc;
    const char* want;
  } cases[] = {
      {"[t]\nurl = \"x\"\nuri = \"y\"\n", R"(line 3: undefined field "uri")"},
      {"[t]\nurl = 5\n", R"(line 2: type mismatch for field "url": want string, got integer)"},
      {"[t]\nmethod = [\"POST\"]\n", R"(line 2: type mismatch for field "method": want string, got array)"},
      {"[t]\ninsecure_skip_verify = \"yes\"\n",
       R"(line 2: type mismatch for field "insecure_skip_verify": want boolean, got string)"},
      {"[t]\nheaders = \"x\"\n", R"(line 2: type mismatch for field "headers": want table, got string)"},
      {"[t]\n[t.headers]\nsiteId = 7\n", R"(line 3: type mismatch for field "headers.siteId": want string, got integer)"},
      {"[t]\nURL = \"x\"\n", R"(line 2: undefined field "URL")"},
  };
  for (const auto& c : cases) {
    auto l = loadEndpoint(c.doc);
    EXPECT_EQ(l.err.message(), c.want) << c.doc;
  }
}

// fillClientTLS accepts only TLS keys. A table with tls_cert counts as set, while url in another
// table is an undefined field.
TEST(ClientTLSTable, OnlyTLSKeys) {
  auto parsed = mustParse("[g]\ntls_cert = \"../conf/cert/x.pem\"\ninsecure_skip_verify = false\n[h]\nurl = \"x\"\n");
  config::ClientTLS g;
  EXPECT_FALSE(config::fillClientTLS(parsed, *parsed.table->get("g")->as_table(), g));
  EXPECT_EQ(g.TLSCert, "../conf/cert/x.pem");
  EXPECT_TRUE(g.IsConfSet());
  config::ClientTLS h;
  EXPECT_EQ(config::fillClientTLS(parsed, *parsed.table->get("h")->as_table(), h).message(),
            R"(line 5: undefined field "url")");
}

TEST(EndpointTable, TLSInheritance) {
  config::ClientTLS global;
  // The global settings are the fixture set marked "g"; an https record with no TLS settings of
  // its own takes them over.
  static_cast<tls::ClientConfig&>(global) = testsupport::tlsSettings("g");

  auto https = loadEndpoint("[t]\nurl = \"https://h/agentproperties\"\n", &global);
  ASSERT_FALSE(https.err);
  // The whole fixture set is compared, so every TLS field was copied, the ssl_ fields included.
  testsupport::expectTlsSettings(*https.rec, testsupport::tlsSettings("g"));

  // "https" anywhere in the URL counts.
  auto anywhere = loadEndpoint("[t]\nurl = \"http://h/https/x\"\n", &global);
  EXPECT_EQ(anywhere.rec->TLSCert, "gcert");

  // Plain http URLs, the default URL among them, take nothing from the global settings.
  for (const char* doc : {"[t]\nurl = \"http://h/x\"\n", "[t]\nmethod = \"POST\"\n"}) {
    auto plain = loadEndpoint(doc, &global);  // the default URL is plain http too
    ASSERT_FALSE(plain.err);
    EXPECT_FALSE(plain.rec->IsConfSet()) << doc;
    EXPECT_EQ(plain.rec->SSLCA, "") << doc;
  }

  // Own settings are kept whole, nothing merged.
  auto own = loadEndpoint("[t]\nurl = \"https://h/x\"\ninsecure_skip_verify = true\nssl_key = \"own\"\n", &global);
  EXPECT_TRUE(own.rec->InsecureSkipVerify);
  EXPECT_EQ(own.rec->TLSCert, "");
  EXPECT_EQ(own.rec->SSLKey, "own");
  EXPECT_EQ(own.rec->SSLCA, "");

  // Only "ssl_" own settings do not count as own settings.
  auto sslOnly = loadEndpoint("[t]\nurl = \"https://h/x\"\nssl_cert = \"mine\"\n", &global);
  // The record's own ssl_cert is replaced by the global one, since inheriting copies the whole
  // set.
  EXPECT_EQ(sslOnly.rec->TLSCert, "gcert");
  EXPECT_EQ(sslOnly.rec->SSLCert, "gscert");

  // Global settings that are not set (only "ssl_" keys) are not taken over.
  config::ClientTLS weak;
  weak.SSLCert = "x";
  auto none = loadEndpoint("[t]\nurl = \"https://h/x\"\n", &weak);
  EXPECT_EQ(none.rec->SSLCert, "");
  // Without global settings, nothing is inherited even for an https URL.
  auto noGlobal = loadEndpoint("[t]\nurl = \"https://h/x\"\n", nullptr);
  EXPECT_FALSE(noGlobal.rec->IsConfSet());
}

}  // namespace
