#pragma once
// The bundled local server and forward proxy (tools/server/norvanti_server.py)
// as child processes for the length of a test, a test PKI made once per test
// program (tools/server/testpki.py), and environment settings that are undone
// at the end of a scope.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace testsupport {

using nlohmann::json;

inline const std::string kScript = std::string(NORVANTI_SOURCE_DIR) + "/tools/server/norvanti_server.py";

// A certificate authority and a server certificate for "norvanti.test",
// localhost and 127.0.0.1, plus a client certificate.
struct Pki {
  std::string ca, cert, key, clientCert, clientKey;
};

inline Pki makePki(const std::string& dir) {
  std::string cmd = "python3 '" + std::string(NORVANTI_SOURCE_DIR) + "/tools/server/testpki.py' '" + dir +
                    "' norvanti.test >/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("testpki.py failed");
  return {dir + "/ca.pem", dir + "/server.pem", dir + "/server.key", dir + "/client.pem", dir + "/client.key"};
}

// One PKI for the whole test program (and a second, unrelated one).
inline const Pki& pki() {
  static TempDir dir;
  static Pki p = makePki(dir.path());
  return p;
}
inline const Pki& otherPki() {
  static TempDir dir;
  static Pki p = makePki(dir.path());
  return p;
}

// norvanti_server.py started with the given arguments (plus a port file and
// a request record); stopped with SIGTERM when the object goes.
class Service {
 public:
  // scenario: {"routes": [...]}, handed over in a file when not null.
  explicit Service(std::vector<std::string> args, const json& scenario = nullptr) {
    const std::string portFile = dir_.file("port");
    std::vector<std::string> argv = {"python3", kScript, "--host", "127.0.0.1", "--port", "0",
                                     "--port-file", portFile, "--record", dir_.file("record.jsonl")};
    if (!scenario.is_null()) argv.insert(argv.end(), {"--scenario", dir_.write("scenario.json", scenario.dump())});
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      int out = ::open("/dev/null", O_WRONLY);
      int err = ::open(dir_.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) ::dup2(out, 1);
      if (err >= 0) ::dup2(err, 2);
      ::execvp("python3", raw.data());
      ::_exit(127);
    }
    for (int i = 0; i < 400 && port_ == 0; ++i) {
      std::ifstream f(portFile);
      f >> port_;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (port_ == 0) {
      stop();
      throw std::runtime_error("norvanti_server.py did not start: " + dir_.read("stderr.txt"));
    }
  }
  ~Service() { stop(); }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  int port() const { return port_; }

  // The recorded lines, in order of arrival.
  std::vector<json> records() const {
    std::vector<json> out;
    std::ifstream f(dir_.file("record.jsonl"));
    for (std::string line; std::getline(f, line);)
      if (!line.empty()) out.push_back(json::parse(line));
    return out;
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 protected:
  TempDir dir_;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// What the server offers besides its routes.
struct ServerOptions {
  bool https = false;
  bool requireClientCert = false;  // with https: clients must present a certificate of the test CA
  std::string filesDir;            // served as /packages/<file>
};
inline ServerOptions overHttps(bool requireClientCert = false) {
  ServerOptions o;
  o.https = true;
  o.requireClientCert = requireClientCert;
  return o;
}
inline ServerOptions serving(const std::string& filesDir) {
  ServerOptions o;
  o.filesDir = filesDir;
  return o;
}

// The scripted server. routes: [{"method", "path", "responses": [...]}].
class Server : public Service {
 public:
  explicit Server(const json& routes, const ServerOptions& o = {})
      : Service(argsFor(o), json{{"routes", routes}}), https_(o.https) {}

  // URL of a path on 127.0.0.1, or on another host name for this server.
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return std::string(https_ ? "https" : "http") + "://" + host + ":" + std::to_string(port()) + path;
  }

  std::vector<json> requests() const { return records(); }
  std::vector<json> requestsTo(const std::string& path) const {
    std::vector<json> out;
    for (auto& r : records())
      if (r["path"] == path) out.push_back(r);
    return out;
  }

 private:
  static std::vector<std::string> argsFor(const ServerOptions& o) {
    std::vector<std::string> args;
    if (o.https) args.insert(args.end(), {"--cert", pki().cert, "--key", pki().key});
    if (o.requireClientCert) args.insert(args.end(), {"--client-ca", pki().ca});
    if (!o.filesDir.empty()) args.insert(args.end(), {"--files", o.filesDir});
    return args;
  }
  bool https_;
};

// The forward proxy; "norvanti.test" and "unnamed.test" lead to 127.0.0.1
// (the test certificate names only the first).
class Proxy : public Service {
 public:
  Proxy() : Service({"--proxy", "--resolve", "norvanti.test=127.0.0.1", "--resolve", "unnamed.test=127.0.0.1"}) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (auto& r : records()) out.push_back(r["target"].get<std::string>());
    return out;
  }
};

// The value of a request header (name without regard to case), or "<absent>".
inline std::string header(const json& request, const std::string& name) {
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (auto& h : request["headers"])
    if (lower(h[0].get<std::string>()) == lower(name)) return h[1].get<std::string>();
  return "<absent>";
}

// The request's headers as "Name: value" lines, in wire order.
inline std::vector<std::string> headerLines(const json& request) {
  std::vector<std::string> out;
  for (auto& h : request["headers"]) out.push_back(h[0].get<std::string>() + ": " + h[1].get<std::string>());
  return out;
}

// Sets (or, with nullopt, removes) environment variables until the end of the
// scope.
class Environment {
 public:
  Environment() = default;
  void clearProxies() {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy",
                             "ALL_PROXY", "all_proxy"})
      set(name, std::nullopt);
  }
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testsupport
