/*
 * Computes the lowercase hex MD5 digest of a file through OpenSSL's EVP interface, reading it in
 * 64 KiB blocks. CheckMD5Sum compares that digest with an expected string. The descriptor and the
 * digest context are released by scope guards on every return path.
 */
#include "config/md5.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "utils/log.hpp"
#include "utils/syserror.hpp"

namespace config {

namespace {

constexpr size_t kReadBuffer = size_t{64} * 1024;

// Closes the descriptor when hashFileMD5 returns, on its error paths as well.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::pair<std::string, utils::Error> hashFileMD5(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {"", utils::systemError("open", path, errno)};
  FdCloser closer{fd};

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    return {"", utils::Error("md5: cannot initialise the digest")};
  }

  std::vector<unsigned char> buf(kReadBuffer);
  for (;;) {
    // Retries reads interrupted by a signal and stops at end of file.
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {"", utils::systemError("read", path, errno)};
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // An MD5 digest is 16 bytes, so the result is 32 hex characters.
  hex.reserve(size_t{len} * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High nibble first: the byte 0xAB becomes "ab".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return {hex, {}};
}

// The comparison is exact, so an uppercase expected sum never matches; any error while hashing is
// logged and reported as a generic error, with false.
std::pair<bool, utils::Error> CheckMD5Sum(const std::string& path, const std::string& expected) {
  auto [sum, err] = hashFileMD5(path);
  if (err) {
    utils::slog::info(utils::join("E! Error while getting MD5Sum for the file ", path, err));
    return {false, utils::Error("Error while checking MD5Sum")};
  }
  // Byte for byte: no case folding and no trimming.
  return {sum.size() == expected.size() && sum == expected, {}};
}

}  // namespace config
