/*
 * Writes and reads the installer registry file, a text file of "Key= value" lines naming the
 * install folder and the service names. Writing creates the shared folder with exact 0755
 * permissions and sends the lines through a small buffered writer over a raw descriptor. Reading
 * loads the whole file and parses each line into a key-value map, from which the installer details
 * are taken.
 */
#include "installer/registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "config/records.hpp"
#include "installer/fsops.hpp"
#include "installer/install.hpp"
#include "utils/log.hpp"
#include "utils/path.hpp"
#include "utils/file_io.hpp"
#include "utils/syserror.hpp"
#include "utils/text.hpp"

namespace installer {

namespace {

constexpr size_t kWriteBuffer = 4096;

// A write buffer of fixed size over a file descriptor; failures are remembered
// but not reported.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd) : fd_(fd) { buf_.reserve(kWriteBuffer); }
  // Bytes are appended one at a time and the buffer is written out as soon as it holds 4096;
  // nothing is written on destruction, so the owner must call flush before closing the descriptor.
  void write(std::string_view s) {
    for (char c : s) {
      buf_ += c;
      if (buf_.size() == kWriteBuffer) flush();
    }
  }
  void flush() {
    size_t off = 0;
    // A short write continues from the offset and an interrupted call is retried; any other error
    // drops the rest of the buffer, which is cleared either way.
    while (off < buf_.size()) {
      ssize_t n = ::write(fd_, buf_.data() + off, buf_.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      off += static_cast<size_t>(n);
    }
    buf_.clear();
  }

 private:
  int fd_;
  std::string buf_;
};

}  // namespace

std::string GetRegistryFolder() {
  std::string p(kRegistryFolder);
  if (config::Debug) utils::log::join("I! Registry Path ", p);
  return p;
}

std::string GetRegistryFile() {
  std::string p = utils::path::join({kRegistryFolder, kRegistryFileName});
  if (config::Debug) utils::log::join("I! Registry Path ", p);
  return p;
}

utils::Error CreateRegFile(const std::string& installFolder, const std::string& agentService,
                           const std::string& updmgrService, const std::string& trayService) {
  const std::string folder = GetRegistryFolder();
  const std::string file = GetRegistryFile();
  return createRegFileAt(folder, file, installFolder, agentService, updmgrService, trayService);
}

utils::Error createRegFileAt(const std::string& folder, const std::string& file, const std::string& installFolder,
                             const std::string& agentService, const std::string& updmgrService,
                             const std::string& trayService) {
  // With the mask cleared, mkdirAll creates the folder as exactly 0755; the previous mask is
  // restored right after, before the file is opened.
  const mode_t oldMask = ::umask(0);
  utils::Error err = mkdirAll(folder, 0755);
  ::umask(oldMask);
  if (err) {
    utils::log::join("E! [installer] CreateRegFile: ", err);
    return utils::Error("failed creating folder: " + err.message());
  }

  // An existing registry file is truncated and rewritten; 0644 is reduced by the restored mask.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    auto openErr = utils::systemError("open", file, errno);
    utils::log::join("E! [installer] CreateRegFile-OpenFile: ", openErr);
    return utils::Error("failed creating file: " + openErr.message());
  }

  BufferedWriter w(fd);
  w.write("Executable_Path= " + installFolder + "\n");
  w.write("Agent_Service_Name= " + agentService + "\n");
  w.write("Upgrade_Service_Name= " + updmgrService + "\n");
  // The tray line appears only for a non-empty name, and the details reader never looks for it.
  if (!trayService.empty()) w.write("Systray_Service_Name= " + trayService + "\n");
  w.flush();
  ::close(fd);
  return {};
}

config::KeyValue parseRegContent(std::string_view content) {
  config::KeyValue out;
  size_t i = 0;
  // Using <= lets a last line without a newline be parsed; empty content yields one empty piece,
  // which has no '=' and is skipped.
  while (i <= content.size()) {
    size_t j = content.find('\n', i);
    if (j == std::string_view::npos) j = content.size();
    std::string_view piece = utils::text::trimSpace(content.substr(i, j - i));
    i = j + 1;
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = piece.substr(0, eq);
    std::string_view rest = piece.substr(eq + 1);
    // Anything from a second '=' on is dropped and the key is not trimmed, e.g.
    // "Agent_Service_Name= a=b" gives key "Agent_Service_Name" and value "a"; a repeated key keeps
    // its last value.
    size_t eq2 = rest.find('=');
    if (eq2 != std::string_view::npos) rest = rest.substr(0, eq2);
    out[std::string(key)] = std::string(utils::text::trimSpace(rest));
  }
  return out;
}

std::pair<config::KeyValue, utils::Error> ReadRegFile(const std::string& path) {
  auto [content, err] = utils::readWholeFile(path);
  if (err) {
    utils::log::join("E! [installer] Reading File: ", path, err.message());
    return {{}, err};
  }
  return {parseRegContent(content), {}};
}

InstallerDetails installerDetailsFrom(const std::string& path, bool debug) {
  auto [map, err] = ReadRegFile(path);
  if (err) {
    if (debug) utils::log::join("E! Error in reading file ", path);
    return {"", "", "", err};
  }
  // A key missing from the file gives an empty string rather than an error.
  auto get = [&m = map](const char* key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
  };
  return {get("Executable_Path"), get("Agent_Service_Name"), get("Upgrade_Service_Name"), {}};
}

InstallerDetails GetInstallerDetails(bool debug) { return installerDetailsFrom(GetRegistryFile(), debug); }

}  // namespace installer
