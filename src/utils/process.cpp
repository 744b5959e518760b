/*
 * Runs one external program through posix_spawn and reports how it ended. start resolves the name
 * with lookPath and may create a close-on-exec pipe; the pipe's write end becomes the child's
 * stdout and stderr, and its read end goes to a Capture, whose thread collects bytes until end of
 * file or until a deadline set through output(). wait reaps the child in two steps and sets
 * reaped_ under mu_, so signal never aims at a released pid. waitInBackground runs wait and then
 * output on a detached thread that reports through a shared slot.
 */
#include "utils/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <thread>

#include "utils/format.hpp"
#include "utils/syserror.hpp"

extern char** environ;

namespace utils {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe whose two ends are close-on-exec from the start.
bool makePipe(int fds[2], bool nonblocking) {
#if defined(__linux__)
  // Setting close-on-exec in the same call leaves no moment in which a concurrent spawn could
  // inherit the ends.
  if (::pipe2(fds, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0)) != 0) return false;
#else
  // No pipe2 here; spawned children get POSIX_SPAWN_CLOEXEC_DEFAULT instead.
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    if (nonblocking) ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
  }
#endif
  return true;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Any owner, group or other execute bit counts; only mode bits are checked, not whether this
  // process may run the file.
  return !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

// strsignal may hand back a buffer shared by all threads; processes are waited
// for on several threads, so the text is taken and copied under one lock.
std::string signalName(int sig) {
  static std::mutex strsignalMutex;
  std::string text;
  {
    std::lock_guard lock(strsignalMutex);
    const char* shared = ::strsignal(sig);  // NOLINT(concurrency-mt-unsafe): only called here, under strsignalMutex
    if (!shared) return "signal " + std::to_string(sig);
    text = shared;
  }
  return lower(text);
}

}  // namespace

std::pair<std::string, Error> lookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name, Error()};
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment, so reading it is safe from any thread
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "";
  while (!path.empty()) {
    size_t colon = path.find(':');
    std::string dir(path.substr(0, colon));
    path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
    // An empty entry, from a leading colon or two colons in a row, means the current folder and is
    // refused by the relative check below.
    if (dir.empty()) dir = ".";
    std::string candidate = dir;
    candidate += '/';
    candidate += name;
    if (!isExecutableFile(candidate)) continue;
    // A relative PATH entry would run whatever the working folder holds.
    if (dir.front() != '/')
      return {candidate, Error("exec: " + quote(name) + ": cannot run executable found relative to current directory")};
    return {candidate, Error()};
  }
  return {"", Error("exec: " + quote(name) + ": executable file not found in $PATH")};
}

// Reads the child's pipe on a thread of its own until end of file, or until
// told to stop.
class Process::Capture {
 public:
  // Reads after poll and the final drain loop in run then return EAGAIN on an empty pipe instead
  // of blocking.
  explicit Capture(int fd) : fd_(fd) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    int wake[2];
    // Without the wake-up pipe, finish cannot interrupt poll, so run falls back to polling at
    // least every 100 ms.
    if (makePipe(wake, true)) {
      wakeRead_ = wake[0];
      wakeWrite_ = wake[1];
    }
    thread_ = std::thread([this] { run(); });
  }

  ~Capture() {
    // A zero linger sets the deadline to now, so run drains what is already in the pipe and sets
    // finished_, and only then does join return.
    finish(std::chrono::nanoseconds::zero());
    thread_.join();
    closeFd(wakeRead_);
    closeFd(wakeWrite_);
  }

  std::string finish(std::chrono::nanoseconds linger) {
    std::unique_lock lock(mu_);
    if (!finished_) {
      auto until = std::chrono::steady_clock::now() + linger;
      // Only an earlier deadline replaces the current one: output(2s) followed by the destructor's
      // zero linger cuts the wait to now, but a longer linger never extends it.
      if (!deadline_ || until < *deadline_) {
        deadline_ = until;
        if (wakeWrite_ >= 0) {
          [[maybe_unused]] auto n = ::write(wakeWrite_, "x", 1);
        }
      }
      cv_.wait(lock, [this] { return finished_; });
    }
    return text_;
  }

 private:
  void run() {
    char chunk[16384];
    bool eof = false;
    for (;;) {
      int timeoutMs = -1;
      {
        std::lock_guard lock(mu_);
        if (deadline_) {
          auto left = *deadline_ - std::chrono::steady_clock::now();
          if (left <= std::chrono::nanoseconds::zero()) break;
          // Rounding up keeps a remainder such as 0.3 ms from becoming a 0 ms poll that spins
          // until the deadline.
          timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
      }
      if (wakeRead_ < 0 && (timeoutMs < 0 || timeoutMs > 100)) timeoutMs = 100;  // no wake-up pipe
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      int n = ::poll(fds, wakeRead_ >= 0 ? 2 : 1, timeoutMs);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (wakeRead_ >= 0 && (fds[1].revents & POLLIN)) {
        char sink[64];
        while (::read(wakeRead_, sink, sizeof sink) > 0) {
        }
      }
      // POLLHUP with no data left means every write end is closed; the read then returns 0 and
      // sets eof.
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got > 0) {
          std::lock_guard lock(mu_);
          text_.append(chunk, static_cast<size_t>(got));
        } else if (got == 0) {
          eof = true;
          break;
        } else if (errno != EAGAIN && errno != EINTR) {
          break;
        }
      }
    }
    // Take what is already in the pipe, then let go of it.
    while (!eof) {
      ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got <= 0) break;
      std::lock_guard lock(mu_);
      text_.append(chunk, static_cast<size_t>(got));
    }
    closeFd(fd_);
    std::lock_guard lock(mu_);
    // finished_ is set under mu_ only after fd_ is closed, and text_ no longer changes after that,
    // so every later finish returns the same text.
    finished_ = true;
    cv_.notify_all();
  }

  int fd_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool finished_ = false;
  std::string text_;
  std::thread thread_;
};

Process::Process(std::string program, std::vector<std::string> args, ChildOutput output)
    : program_(std::move(program)), args_(std::move(args)), mode_(output) {}

Process::~Process() = default;

Error Process::start() {
  if (pid_ != -1) return Error("exec: already started");
  auto [path, lookErr] = lookPath(program_);
  if (lookErr) return lookErr;

  int out[2] = {-1, -1};
  const bool capture = mode_ == ChildOutput::Capture;
  // The pipe starts out blocking; Capture switches only the read end to non-blocking, and the
  // write end ends up in the child.
  if (capture && !makePipe(out, false)) return Error("pipe: " + errnoText(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads standard input sees end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The dup2 works on the /dev/null just opened, because file actions run in the order they were
    // added.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors opened elsewhere without close-on-exec stay with us as well.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // With an empty mask and SIGPIPE reset to its default, the child has no blocked signals,
  // whatever this process has set.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<char*> argv;
  argv.push_back(program_.data());
  for (auto& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's write end is closed in every case, so the capture sees end of file once the child
  // and every descendant holding it are done.
  closeFd(out[1]);
  if (rc != 0) {
    closeFd(out[0]);
    return Error("fork/exec " + path + ": " + errnoText(rc));
  }
  pid_ = pid;
  if (capture) capture_ = std::make_unique<Capture>(out[0]);
  return Error();
}

Error Process::signal(int sig) {
  // Holding the lock across the reaped_ check and kill, while wait sets reaped_ under the same
  // lock around waitpid, means kill never reaches a pid released in between.
  std::lock_guard lock(mu_);
  if (pid_ == -1) return Error("os: process not initialized");
  if (reaped_) return Error("os: process already finished");
  if (::kill(pid_, sig) != 0) {
    if (errno == ESRCH) return Error("os: process already finished");
    return Error(errnoText(errno));
  }
  return Error();
}

ExitState Process::wait() {
  ExitState state;
  if (pid_ == -1) {
    state.err = Error("exec: not started");
    return state;
  }
  // Wait for the end without reaping first, so that signal() never aims at a
  // pid that has already been released.
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie, so its pid stays reserved for signal while this thread
  // blocks without the lock.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    // reaped_ is set even on failure, so later signal calls are refused.
    state.err = Error("waitid: " + errnoText(errno));
    std::lock_guard lock(mu_);
    reaped_ = true;
    return state;
  }
  int status = 0;
  pid_t got;
  {
    std::lock_guard lock(mu_);
    do {
      got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    reaped_ = true;
  }
  if (got < 0) {
    state.err = Error("wait: " + errnoText(errno));
  } else if (WIFEXITED(status)) {
    state.exited = true;
    state.status = WEXITSTATUS(status);
    if (state.status != 0) state.err = Error("exit status " + std::to_string(state.status));
  } else if (WIFSIGNALED(status)) {
    state.signal = WTERMSIG(status);
    state.coreDumped = WCOREDUMP(status);
    state.err = Error("signal: " + signalName(state.signal) + (state.coreDumped ? " (core dumped)" : ""));
  }
  return state;
}

std::string Process::output(std::chrono::nanoseconds linger) {
  // A discarded capture, or a process that never started, gives an empty text.
  if (!capture_) return "";
  return capture_->finish(linger);
}

namespace {

// The waiter's one-slot queue: filled once, so the waiter never blocks, even
// when nobody listens any more.
struct WaitSlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<ExitState> result;
};

}  // namespace

std::optional<ExitState> waitInBackground(const std::shared_ptr<Process>& proc,
                                          std::chrono::steady_clock::time_point deadline) {
  auto slot = std::make_shared<WaitSlot>();
  std::thread([proc, slot] {
    ExitState state = proc->wait();
    // The output is finished here with the default linger, so a later output call by the caller
    // returns the same text.
    proc->output();
    std::lock_guard lock(slot->mu);
    slot->result = std::move(state);
    slot->cv.notify_all();
  }).detach();
  std::unique_lock lock(slot->mu);
  // When the deadline passes first, the thread still fills the slot later, and the shared_ptr
  // keeps the slot alive for it.
  if (!slot->cv.wait_until(lock, deadline, [&] { return slot->result.has_value(); })) return std::nullopt;
  return slot->result;
}

}  // namespace utils
