/*
 * Creates directory chains and sets permission bits, returning errors built from the failing call,
 * the path and errno.
 */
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
  // Recursion stops at the root, at the current folder or at a path with no parent, so "a/b"
  // creates "a" first and then "a/b".
  if (!parent.empty() && parent != path && parent != "." && parent != "/") {
    if (auto err = mkdirAll(parent, mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int e = errno;
    // A directory that appeared between the status check and mkdir, for example one made by
    // another process, counts as success.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return utils::systemError("mkdir", path, e);
  }
  return {};
}

utils::Error chmodPath(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return utils::systemError("chmod", path, errno);
  return {};
}

}  // namespace installer
