#include "installer/fsops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/path.hpp"
#include "utils/syserror.hpp"

namespace installer {

utils::Error mkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return utils::systemError("mkdir", path, ENOTDIR);
  }
  const std::string parent = utils::path::dir(path);
  if (!parent.empty() && parent != path && parent != "." && parent != "/") {
    if (auto err = mkdirAll(parent, mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int e = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return utils::systemError("mkdir", path, e);
  }
  return {};
}

std::pair<std::string, utils::Error> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {"", utils::systemError("open", path, errno)};
  std::string content;
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return {"", utils::systemError("read", path, e)};
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {content, {}};
}

utils::Error chmodPath(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return utils::systemError("chmod", path, errno);
  return {};
}

}  // namespace installer
