// Zip extraction: the input is the archive, extracted into a fresh target
// folder on every run. Layout of the per-process scratch folder:
//
//   <scratch>/archive.zip       the input
//   <scratch>/box/outside/      a folder outside the target, to stay empty
//   <scratch>/box/target/       the target folder, made anew each run, with
//       out -> ../outside       a link leading outside (must not be followed)
//       in -> sub, sub/         a link that stays inside
//
// After the extraction the whole scratch folder is walked without following
// links: everything but the archive, the box and the untouched "outside"
// folder must lie in the target, no link may exist but the two planted
// ones, and both still point where they did. The target is removed after
// every run and the scratch folder when the process ends.
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.hpp"
#include "unzip/unzip.hpp"

namespace fs = std::filesystem;

namespace {

std::string scratch, archive, box, outside, target;

void removeScratch() {
  std::error_code ec;
  if (!scratch.empty()) fs::remove_all(scratch, ec);
}

std::string linkText(const std::string& p) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

bool within(const std::string& root, const std::string& p) {
  return p == root || p.rfind(root + "/", 0) == 0;
}

int visit(const char* path, const struct stat* st, int, struct FTW*) {
  const std::string p = path;
  if (p == scratch || p == box) {
    FUZZ_CHECK(S_ISDIR(st->st_mode));
  } else if (p == archive) {
    FUZZ_CHECK(S_ISREG(st->st_mode));
  } else if (p == outside) {
    FUZZ_CHECK(S_ISDIR(st->st_mode));
    FUZZ_CHECK((st->st_mode & 07777) == 0700);
  } else if (p == target + "/out") {
    FUZZ_CHECK(S_ISLNK(st->st_mode) && linkText(p) == "../outside");
  } else if (p == target + "/in") {
    FUZZ_CHECK(S_ISLNK(st->st_mode) && linkText(p) == "sub");
  } else {
    // Written by the extraction: inside the target, a folder or a file.
    if (!within(target, p)) {
      std::fprintf(stderr, "written outside the target folder: %s\n", path);
      std::abort();
    }
    FUZZ_CHECK(S_ISDIR(st->st_mode) || S_ISREG(st->st_mode));
  }
  return 0;
}

void makeTarget() {
  FUZZ_CHECK(::mkdir(target.c_str(), 0700) == 0);
  FUZZ_CHECK(::mkdir((target + "/sub").c_str(), 0700) == 0);
  FUZZ_CHECK(::symlink("../outside", (target + "/out").c_str()) == 0);
  FUZZ_CHECK(::symlink("sub", (target + "/in").c_str()) == 0);
}

// Folders or files the extraction made without write or search permission
// must not keep the clean-up from removing them.
int openUp(const char* path, const struct stat* st, int, struct FTW*) {
  if (S_ISDIR(st->st_mode)) ::chmod(path, 0700);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::silenceSinks();
  // TMPDIR when set, else memory-backed /dev/shm when there is one (many
  // times faster than a disk for a folder made and removed on every run).
  const char* root = std::getenv("TMPDIR");
  std::string base = root && *root ? root : ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = base + "/nrv-unzip-fuzz-XXXXXX";
  FUZZ_CHECK(::mkdtemp(tmpl.data()) != nullptr);
  char real[PATH_MAX];
  FUZZ_CHECK(::realpath(tmpl.c_str(), real) != nullptr);
  scratch = real;
  archive = scratch + "/archive.zip";
  box = scratch + "/box";
  outside = box + "/outside";
  target = box + "/target";
  FUZZ_CHECK(::mkdir(box.c_str(), 0700) == 0);
  FUZZ_CHECK(::mkdir(outside.c_str(), 0700) == 0);
  std::atexit(removeScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FUZZ_CHECK(out.good());
  }
  makeTarget();

  const utils::Error err = unzip::Unzip(archive, target);
  (void)err;

  FUZZ_CHECK(::nftw(scratch.c_str(), visit, 16, FTW_PHYS) == 0);
  FUZZ_CHECK(fs::is_empty(outside));

  ::nftw(target.c_str(), openUp, 16, FTW_PHYS);
  std::error_code ec;
  fs::remove_all(target, ec);
  FUZZ_CHECK(!ec);
  return 0;
}
