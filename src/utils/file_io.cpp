/*
 * Reads files whole and writes buffers completely through raw descriptors, retrying interrupted
 * calls and wrapping failures with systemError.
 */
#include "utils/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "utils/syserror.hpp"

namespace utils {

FileContent readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {"", systemError("open", path, errno)};
  std::string content;
  char buf[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // An interrupted read is retried rather than ending the file early.
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      const int e = errno;
      ::close(fd);
      return {"", systemError("read", path, e)};
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {std::move(content), {}};
}

Error writeAll(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write", path, errno);
    }
    // A short write advances past what was taken and loops for the rest.
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace utils
