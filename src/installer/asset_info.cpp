/*
 * Reads the key/value asset information file into a map. It also copies an older configuration
 * file onto a destination and reads the agent and update-manager service names back from it.
 * copyOldConfFile refuses to copy a file onto itself, streams the bytes through copyAll, and, like
 * the same-file case, ends by reading the destination through ReadAssetInfo. Every copy failure is
 * printed and yields empty names.
 */
#include "installer/asset_info.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config/keyvalue.hpp"
#include "installer/fsops.hpp"
#include "installer/install.hpp"
#include "utils/file_io.hpp"
#include "utils/log.hpp"
#include "utils/syserror.hpp"

namespace installer {

namespace {

// Closes the descriptor when the holder leaves scope, so each early return in copyOldConfFile
// releases both files; -1 means nothing to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies everything from `in` to `out`.
utils::Error copyAll(int in, const std::string& from, int out, const std::string& to) {
  char buf[32 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return utils::systemError("read", from, errno);
    }
    if (n == 0) return {};
    if (auto err = utils::writeAll(out, buf, static_cast<size_t>(n), to)) return err;
  }
}

// True when both paths exist and are the same file on disk.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // Matching device and inode catches the same file reached through another spelling or a hard
  // link. If either path cannot be stat'ed, the answer is false and the copy goes ahead.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

ServiceNames namesIn(const std::string& path) {
  ServiceNames names;
  auto info = ReadAssetInfo(path);
  if (!info.map.empty()) {
    if (auto it = info.map.find("windowsservice_name"); it != info.map.end()) names.agent = it->second;
    if (auto it = info.map.find("windowsservice_name_updmgr"); it != info.map.end()) names.updmgr = it->second;
  }
  return names;
}

}  // namespace

AssetInfo ReadAssetInfo(const std::string& path) {
  struct stat st {};
  // The second value is true here and on success, and false when the file exists but cannot be
  // opened or read.
  if (::stat(path.c_str(), &st) != 0) {
    utils::log::line("E! File Not Exists : " + path);
    return {{}, true, utils::Error("assetinfo.conf - File Not Found")};
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    auto err = utils::systemError("open", path, errno);
    utils::log::line("E! Opening File: " + path + ", " + err.message());
    return {{}, false, err};
  }
  std::string content;
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto err = utils::systemError("read", path, errno);
      utils::log::line("E! Reading File: " + path + ", " + err.message());
      ::close(fd);
      return {{}, false, err};
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  auto map = config::GetConfigMap(content);
  // A close failure is only logged; the parsed map is still returned as success.
  if (::close(fd) != 0) {
    auto err = utils::systemError("close", path, errno);
    utils::log::line("E! Closing File: " + path + ", " + err.message());
  }
  return {std::move(map), true, {}};
}

ServiceNames copyOldConfFile(const std::string& destination, const std::string& source) {
  // Opening the destination would empty the very file that is to be kept.
  if (sameFile(source, destination)) {
    utils::out::join("E! [installer] copyOldConfFile-Same:", source, "is the destination itself, left as it is");
    return namesIn(destination);
  }

  Fd in;
  in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) {
    utils::out::join("E! [installer] copyOldConfFile-Open:", utils::systemError("open", source, errno));
    return {};
  }
  Fd out;
  // O_TRUNC empties an existing destination before any byte is copied, so a copy that stops midway
  // leaves only the bytes written so far. The 0666 mode is narrowed by the process umask.
  out.fd = ::open(destination.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out.fd < 0) {
    utils::out::join("E! [installer] copyOldConfFile-Create:", utils::systemError("open", destination, errno));
    return {};
  }
  if (auto err = copyAll(in.fd, source, out.fd, destination)) {
    utils::out::join("E! [installer] copyOldConfFile-Copy:", err);
    return {};
  }
  return namesIn(destination);
}

}  // namespace installer
