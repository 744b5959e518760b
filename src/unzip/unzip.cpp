#include "unzip/unzip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "utils/file_io.hpp"
#include "utils/format.hpp"
#include "utils/path.hpp"
#include "utils/syserror.hpp"

namespace unzip {

namespace {

constexpr size_t kCopyBuffer = size_t{64} * 1024;

// Creator systems (high byte of "version made by").
constexpr unsigned kCreatorFAT = 0;
constexpr unsigned kCreatorUnix = 3;
constexpr unsigned kCreatorNTFS = 11;
constexpr unsigned kCreatorVFAT = 14;
constexpr unsigned kCreatorMacOSX = 19;

constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosDirectory = 0x10;

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// What the archive records about an entry's kind and permission bits.
struct EntryMode {
  bool folder = false;
  mode_t perm = 0;  // permission and set-id/sticky bits
};

EntryMode entryMode(zip_t* za, zip_uint64_t index, const std::string& name) {
  EntryMode m;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attr) == 0) {
    switch (opsys) {
      case kCreatorUnix:
      case kCreatorMacOSX: {
        const auto unixMode = static_cast<mode_t>(attr >> 16);
        m.perm = unixMode & 07777;
        m.folder = S_ISDIR(unixMode);
        break;
      }
      case kCreatorFAT:
      case kCreatorNTFS:
      case kCreatorVFAT:
        m.perm = (attr & kDosReadOnly) ? 0444 : 0666;
        m.folder = (attr & kDosDirectory) != 0;
        break;
      default:
        break;  // no bits
    }
  }
  if (!name.empty() && name.back() == '/') m.folder = true;
  return m;
}

utils::Error outsideError(const std::string& name) {
  return utils::Error("zip entry " + utils::quote(name) + " leads outside the target folder");
}

utils::Error linkOutsideError(const std::string& name, const std::string& link) {
  return utils::Error("zip entry " + utils::quote(name) + " leads outside the target folder through the symbolic link " +
                      link);
}

// The real path of `p`, or empty when it cannot be resolved (missing, dangling).
std::string realPath(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return {};
  return buf;
}

// Where an entry goes: the elements below the target, and the checks that
// keep every step of the way inside it.
class Extractor {
 public:
  explicit Extractor(const std::string& target) : target_(utils::path::clean(target)) {}

  void prepareTarget() {
    std::error_code ec;
    std::filesystem::create_directories(target_, ec);  // a failure shows at the first file
    targetReal_ = realPath(target_);
    if (targetReal_.empty()) targetReal_ = target_;
  }

  // The cleaned path of an entry, or empty when it lies outside the target.
  // An absolute entry name is refused as well, though joining would place
  // it below the target.
  std::string placeOf(const std::string& name) const {
    if (utils::path::isAbs(name)) return {};
    std::string joined = utils::path::join({target_, name});
    if (joined.empty() || !utils::path::isWithin(target_, joined)) return {};
    return joined;
  }

  // The elements of `joined` below the target.
  std::vector<std::string> elementsBelow(const std::string& joined) const {
    std::vector<std::string> elems;
    if (joined.size() <= target_.size()) return elems;
    std::string rest = joined.substr(target_ == "/" ? 1 : target_.size() + 1);
    size_t i = 0;
    while (i <= rest.size()) {
      size_t j = rest.find('/', i);
      if (j == std::string::npos) j = rest.size();
      if (j > i) elems.push_back(rest.substr(i, j - i));
      i = j + 1;
    }
    return elems;
  }

  // Checks one existing path element: a symbolic link must resolve inside
  // the target. Returns the error for the entry, or none.
  utils::Error checkLink(const std::string& name, const std::string& p, bool& isLink) const {
    struct stat st {};
    isLink = false;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
    isLink = true;
    std::string real = realPath(p);
    if (real.empty() || !utils::path::isWithin(targetReal_, real)) return linkOutsideError(name, p);
    return {};
  }

  // Folder entry: make every missing element (0777); failures are ignored.
  utils::Error makeFolder(const std::string& name, const std::string& joined) {
    std::string cur = target_;
    for (const auto& e : elementsBelow(joined)) {
      cur = utils::path::join({cur, e});
      bool isLink = false;
      if (auto err = checkLink(name, cur, isLink)) return err;
      if (!isLink) ::mkdir(cur.c_str(), 0777);
    }
    return {};
  }

  // File entry: checks the folders on the way (not created), then opens the
  // file for writing without following a link at its last element.
  utils::Error openFile(const std::string& name, const std::string& joined, mode_t perm, Fd& out) {
    auto elems = elementsBelow(joined);
    std::string cur = target_;
    std::string openPath = joined;
    for (size_t k = 0; k < elems.size(); ++k) {
      cur = utils::path::join({cur, elems[k]});
      bool isLink = false;
      if (auto err = checkLink(name, cur, isLink)) return err;
      if (isLink && k + 1 == elems.size()) openPath = realPath(cur);  // inside, checked above
    }
    out.fd = ::open(openPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, perm);
    if (out.fd < 0) return utils::systemError("open", joined, errno);
    return {};
  }

 private:
  std::string target_;
  std::string targetReal_;
};

utils::Error zipError(const std::string& what, zip_error_t* ze) {
  return utils::Error(what + ": " + zip_error_strerror(ze));
}

utils::Error copyEntry(zip_file_t* entry, const std::string& name, int fd, const std::string& path,
                       std::vector<char>& buf) {
  for (;;) {
    zip_int64_t n = zip_fread(entry, buf.data(), buf.size());
    if (n < 0) return zipError("read " + name, zip_file_get_error(entry));
    if (n == 0) return {};
    if (auto err = utils::writeAll(fd, buf.data(), static_cast<size_t>(n), path)) return err;
  }
}

}  // namespace

utils::Error Unzip(const std::string& archive, const std::string& target) {
  int zerr = 0;
  std::unique_ptr<zip_t, ArchiveCloser> za(zip_open(archive.c_str(), ZIP_RDONLY, &zerr));
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, zerr);
    auto err = zipError("open " + archive, &ze);
    zip_error_fini(&ze);
    return err;
  }

  Extractor ex(target);
  ex.prepareTarget();

  std::vector<char> buf(kCopyBuffer);
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* rawName = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
    if (rawName == nullptr) return zipError("entry " + std::to_string(i), zip_get_error(za.get()));
    const std::string name = rawName;

    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(za.get(), index, 0));
    if (!entry) return zipError("open " + name, zip_get_error(za.get()));

    const std::string joined = ex.placeOf(name);
    if (joined.empty()) return outsideError(name);

    const EntryMode mode = entryMode(za.get(), index, name);
    if (mode.folder) {
      if (auto err = ex.makeFolder(name, joined)) return err;
      continue;
    }

    Fd out;
    if (auto err = ex.openFile(name, joined, mode.perm, out)) return err;
    if (auto err = copyEntry(entry.get(), name, out.fd, joined, buf)) return err;
    entry.reset();
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) return utils::systemError("close", joined, errno);
  }
  return {};
}

}  // namespace unzip
