#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "output/http.hpp"
#include "output/transfer.hpp"
#include "utils/file_io.hpp"
#include "utils/log.hpp"
#include "utils/syserror.hpp"

namespace output {

namespace {

// A download that stays below this many bytes per second for this many
// seconds (the server stopped sending, or never answered) is ended as failed.
constexpr long kStallBytesPerSecond = 1;
constexpr long kStallSeconds = 60;

// Writes the body of a 200 answer into the file, which is opened only once
// that head has arrived: any other answer leaves no file behind.
class FileSink : public AnswerSink {
 public:
  explicit FileSink(const std::string& path) : path_(path) {}
  ~FileSink() override { closeFile(); }

  bool head(long status, const std::string& statusText, const ResponseHeaders&) override {
    if (status != 200) {
      badStatus = "bad status: while downloading file " + statusText;
      return false;
    }
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      createErr = utils::systemError("open", path_, errno);
      return false;
    }
    return true;
  }

  bool body(const char* data, size_t size) override {
    if (auto err = utils::writeAll(fd_, data, size, path_)) {
      copyErr = err;
      return false;
    }
    return true;
  }

  void closeFile() {
    if (fd_ >= 0) ::close(fd_);  // a failure to close is not reported
    fd_ = -1;
  }

  std::string badStatus;
  utils::Error createErr;
  utils::Error copyErr;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

utils::Error HTTP::DownloadFile(const std::string& path) {
  Client downloader;  // of its own: default roots, full verification, no overall limit
  downloader.minimumTLS12 = true;
  downloader.lowSpeedBytes = kStallBytesPerSecond;
  downloader.lowSpeedSeconds = kStallSeconds;

  Request request;
  request.method = "GET";
  request.url = URL;

  FileSink file(path);
  Outcome outcome = perform(downloader, request, file);
  if (!outcome.headArrived) {
    utils::log::join("E! [installer] Get: ", outcome.err);
    return outcome.err;
  }
  if (!file.badStatus.empty()) return utils::Error(file.badStatus);
  if (file.createErr) {
    utils::log::join("E! [installer] DownloadFile-Create: ", file.createErr);
    return file.createErr;
  }
  utils::Error copyErr = file.copyErr ? file.copyErr : outcome.err;
  file.closeFile();
  if (copyErr) {
    utils::log::join("E! [installer] DownloadFile-Copy: ", copyErr);
    return copyErr;
  }
  return {};
}

}  // namespace output
