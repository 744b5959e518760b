/*
 * Resolves the program's own path from what recordStartup saved, makes a time-named download
 * folder, and checks, renames and deletes paths with errors in the system form. Startup state
 * lives in one function-local static that recordStartup fills and executablePath reads, so
 * recordStartup must run first for relative paths to resolve. Recovery logs a fault with a capped
 * stack trace.
 */
#include "utils/fs.hpp"

#include <execinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "utils/log.hpp"
#include "utils/path.hpp"
#include "utils/syserror.hpp"

namespace utils {

namespace {

// Cap on the characters of stack trace that Recovery logs.
constexpr size_t kStackTraceBufferSize = 65536;

// Filled by recordStartup; cwdErr is kept so a later relative-path lookup can report why the
// working directory is unknown.
struct Startup {
  bool recorded = false;
  std::optional<std::string> argv0;  // none: the system gave no path
  std::string cwd;
  Error cwdErr;
};

Startup& startup() {
  static Startup s;
  return s;
}

// The path the operating system started the program under.
std::optional<std::string> startedAs() {
#ifdef __APPLE__
  uint32_t size = 0;
  // The first call with no buffer only learns the needed size; the second fills the buffer.
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (size > 0 && _NSGetExecutablePath(buf.data(), &size) == 0) {
    // The buffer is cut at the first NUL, since the reported size may exceed the path's length.
    buf.resize(std::strlen(buf.c_str()));
    if (!buf.empty()) return buf;
  }
  return std::nullopt;
#else
  // Without a recordStartup call this is empty, and executablePath then reports that the path
  // cannot be found.
  return startup().argv0;
#endif
}

}  // namespace

void recordStartup(const char* argv0) {
  Startup& s = startup();
  s.recorded = true;
  // Resetting first means a later call with a null or empty argv0 clears the earlier value.
  s.argv0.reset();
  if (argv0 && *argv0) s.argv0 = std::string(argv0);
  std::string buf(4096, '\0');
  // The buffer doubles on ERANGE, 4096 then 8192 and so on, until getcwd succeeds or fails for
  // another reason.
  while (true) {
    if (::getcwd(buf.data(), buf.size())) {
      s.cwd = buf.c_str();
      s.cwdErr = {};
      break;
    }
    if (errno != ERANGE) {
      s.cwdErr = Error("getwd: " + errnoText(errno));
      break;
    }
    buf.resize(buf.size() * 2);
  }
}

void CheckForSudoUser() {
  if (::geteuid() != 0) {
    log::line("E! Please run installer in superuser privileges Mode. Exiting ...");
    exitProcess(150);
  }
}

ExecutablePath executablePath() {
  std::optional<std::string> p = startedAs();
  if (!p || p->empty()) return {"", Error("cannot find executable path")};
  std::string ep = *p;
  // A relative start path is joined to the working directory at start, e.g. "./bin/x" with "/opt"
  // gives "/opt/bin/x", and a bare "x" gives "/opt/x".
  if (ep[0] != '/') {
    const Startup& s = startup();
    // The unresolved relative path is still returned next to the error.
    if (s.cwdErr) return {ep, s.cwdErr};
    if (ep.size() > 2 && ep.compare(0, 2, "./") == 0) ep.erase(0, 2);
    ep = s.cwd + "/" + ep;
  }
  return {ep, {}};
}

std::string GetExecutableName() {
  ExecutablePath exe = executablePath();
  if (exe.err) {
    log::join("E! [installer] Executable: ", exe.err);
    exitProcess(1);
  }
  return path::base(exe.path);
}

std::string getTempDirectory(const std::string& tmpRoot) {
  // An explicit root wins over TMPDIR, and TMPDIR over /tmp; an empty TMPDIR counts as unset.
  if (!tmpRoot.empty()) return tmpRoot;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment, so reading it is safe from any thread
  const char* env = std::getenv("TMPDIR");
  if (env && *env) return env;
  return "/tmp";
}

std::string GetDownloadFolder(const std::string& tmpRoot) {
  // The folder is named nrvinst_<milliseconds since the epoch>; create_directories does not fail
  // when that folder already exists.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::string folder = path::join({getTempDirectory(tmpRoot), "nrvinst_" + std::to_string(ms)});
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // 0777, reduced by the creation mask
  if (ec) {
    log::join("E! [installer] GetDownloadFolder: ", folder);
    exitProcess(151);
  }
  return folder;
}

Error CheckIfExists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return {};
  const int errnum = errno;
  // A missing path gives " <path> not found" with a leading blank; any other stat failure uses the
  // "stat <path>: <reason>" form.
  if (errnum == ENOENT) return Error(" " + path + " not found");
  return systemError("stat", path, errnum);
}

bool IsFileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Error RenameFileIfExists(const std::string& folder, const std::string& oldName, const std::string& newName) {
  const std::string from = path::join({folder, oldName});
  // The source is checked first so a missing file gives the not-found error rather than rename's
  // own.
  if (auto err = CheckIfExists(from)) return err;
  const std::string to = path::join({folder, newName});
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    const int errnum = errno;
    return Error("rename " + from + " " + to + ": " + errnoText(errnum));
  }
  return {};
}

Error DeleteFile(const std::string& path) {
  if (auto err = CheckIfExists(path)) return err;
  if (std::remove(path.c_str()) != 0) {
    const int errnum = errno;
    return systemError("remove", path, errnum);
  }
  return {};
}

Error DeleteFolder(const std::string& path) {
  // A missing folder is logged and returned as the not-found error before any removal is tried.
  if (auto err = CheckIfExists(path)) {
    log::join("E! [installer] CheckIfExists: ", path);
    return err;
  }
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) {
    log::join("E! [installer] RemoveAll: ", path);
    // A removal failure is reported under the "unlinkat" operation with the error code from the
    // filesystem call.
    return systemError("unlinkat", path, ec.value());
  }
  return {};
}

void Recovery(std::string_view faultText) {
  log::join("E! Internal error: ", faultText);
  void* frames[256];
  const int n = ::backtrace(frames, 256);
  std::string trace;
  if (char** symbols = ::backtrace_symbols(frames, n)) {
    // Appending stops once the cap is reached; the overshoot of the last frame is trimmed just
    // after.
    for (int k = 0; k < n && trace.size() < kStackTraceBufferSize; ++k) {
      trace += symbols[k];
      trace += '\n';
    }
    // backtrace_symbols returns one allocated block, released with free.
    std::free(symbols);
  }
  if (trace.size() > kStackTraceBufferSize) trace.resize(kStackTraceBufferSize);
  while (!trace.empty() && trace.back() == '\n') trace.pop_back();
  log::join("E! ", trace);
}

}  // namespace utils
