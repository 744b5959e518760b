/*
 * Fetches the package into a folder under a name built from the current time, then verifies its
 * MD5 sum; each failure returns the error with a message for the user and an empty path. The
 * existence test separates a missing path from a failed status read.
 */
#include "installer/download.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "config/md5.hpp"
#include "output/http.hpp"
#include "utils/log.hpp"
#include "utils/path.hpp"
#include "utils/syserror.hpp"

namespace installer {

std::string packageName(int64_t unixSeconds) { return "patch_" + std::to_string(unixSeconds) + ".zip"; }

DownloadResult downloadFile(const std::string& folder, const InstallerInfo& info) {
  output::HTTP http;
  http.URL = info.DownInfo.URL;

  // Whole seconds: the fraction is dropped, not rounded.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Example: 12.9 seconds since the epoch counts as 12, so the package is named patch_12.zip; two
  // downloads within one second into the same folder get the same name.
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  const std::string file = utils::path::join({folder, packageName(seconds)});

  if (auto err = http.DownloadFile(file)) {
    return {utils::Error::wrap("Error while downloading file: ", err), "", "Error while downloading file"};
  }

  // A checksum that cannot be computed is its own error, distinct from a sum that is computed but
  // differs.
  auto [match, err] = config::CheckMD5Sum(file, info.DownInfo.MdSum);
  if (err) {
    utils::log::join("E! [installer] CheckMD5Sum: ", err);
    return {err, "", "Error while checking Md5Sum"};
  }
  if (match) return {{}, file, ""};
  return {utils::Error("Md5Sum mismatches"), "", "Md5Sum mismatches with the file downloaded"};
}

std::pair<bool, utils::Error> exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {true, {}};
  if (errno == ENOENT) return {false, {}};
  return {false, utils::systemError("stat", path, errno)};
}

}  // namespace installer
