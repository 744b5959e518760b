#pragma once
// The bundled local server (tools/server/norvanti_server.py) as a child
// process for the length of a test: plain HTTP on 127.0.0.1 and a free port,
// scripted answers, and the requests it received.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/stand_ins.hpp"

namespace testsupport {

class ServerProcess {
 public:
  // routes: [{"method": "POST", "path": "/x", "responses": [{...}, ...]}]
  // (the response keys of the server: status, json, body, delay, ...).
  explicit ServerProcess(const nlohmann::json& routes) {
    const std::string scenario = dir_.write("scenario.json", nlohmann::json{{"routes", routes}}.dump());
    const std::string script = std::string(NORVANTI_SOURCE_DIR) + "/tools/server/norvanti_server.py";
    const std::string portFile = dir_.file("port");
    std::vector<std::string> args = {"python3", script, "--host", "127.0.0.1", "--port", "0",
                                     "--scenario", scenario, "--record", dir_.file("requests.jsonl"),
                                     "--port-file", portFile};
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) ::dup2(devnull, 1);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      std::ifstream f(portFile);
      f >> port_;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (port_ == 0) {
      stop();
      throw std::runtime_error("the local server did not start");
    }
  }
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // The requests received so far: method, path, headers ([[name, value]...]), body.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream f(dir_.file("requests.jsonl"));
    for (std::string line; std::getline(f, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::vector<nlohmann::json> requestsTo(const std::string& path) const {
    std::vector<nlohmann::json> out;
    for (auto& r : requests())
      if (r["path"] == path) out.push_back(r);
    return out;
  }
  // A request header's value (name without regard to case), or "<absent>".
  static std::string header(const nlohmann::json& request, const std::string& name) {
    auto lower = [](std::string s) {
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    for (auto& h : request["headers"])
      if (lower(h[0].get<std::string>()) == lower(name)) return h[1].get<std::string>();
    return "<absent>";
  }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
