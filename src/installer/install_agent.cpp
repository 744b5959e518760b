/*
 * Runs the agent installation. It downloads and verifies the package into a fresh subfolder,
 * unpacks it into the install folder and makes the shipped programs executable. It then registers
 * the asset by running the unpacked agent and writes the registry file. A failing step returns a
 * code from 130 to 138, or for registration the run's own code. A guard object removes the
 * download subfolder once the download has succeeded, and the public entry point turns any
 * escaping exception into an empty result.
 */
#include <exception>
#include <string>

#include "config/records.hpp"
#include "installer/asset_info.hpp"
#include "installer/download.hpp"
#include "installer/fsops.hpp"
#include "installer/install.hpp"
#include "installer/register.hpp"
#include "installer/registry.hpp"
#include "service/launchd.hpp"
#include "unzip/unzip.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/path.hpp"

namespace installer {

namespace {

// Removes the download subfolder, with everything in it, when the sequence
// ends on any way out (also while a fault unwinds it).
class DownloadFolderCleanup {
 public:
  explicit DownloadFolderCleanup(std::string path) : path_(std::move(path)) {}
  DownloadFolderCleanup(const DownloadFolderCleanup&) = delete;
  DownloadFolderCleanup& operator=(const DownloadFolderCleanup&) = delete;
  // The destructor swallows every exception, because one thrown while another unwinds the stack
  // would end the program.
  ~DownloadFolderCleanup() {
    try {
      utils::DeleteFolder(path_);
    } catch (...) {
    }
  }

 private:
  std::string path_;
};

struct Executable {
  const char* path;  // below the install folder
  int code;          // 0: a failure is ignored
  const char* message;
};

// Both modes go straight to chmod, so they are set exactly, without the file-creation mask.
constexpr mode_t kExecutable = 0755;
constexpr mode_t kOpenFolder = 0777;

// Opens a folder of the install folder to everybody; a failure is reported
// on standard output and ignored.
void openFolder(const std::string& installFolder, const char* name) {
  const std::string folder = utils::path::join({installFolder, name});
  if (auto err = chmodPath(folder, kOpenFolder)) utils::out::join("Unable to change mode for folder  ", folder, err);
}

InstallResult installSequence(const std::string& downloadFolder, const std::string& installFolder,
                              const std::string& fileName, InstallerInfo& info, const std::string& probe,
                              const std::string& skipRegister, const std::string& oldConfLoc,
                              const std::string& policyCategoryId, const std::string& installArgs) {
  if (config::Debug) utils::log::line("I! [upgrade] in StartUpgrade calling downLoadFolder");

  // The download subfolder holds the package for the time of the sequence.
  const std::string subfolder = utils::path::join({downloadFolder, info.InstallerInfo.FolderName});
  // A subfolder left by an earlier run is removed first so the new download starts in an empty
  // folder.
  if (utils::IsFileExists(subfolder)) utils::DeleteFolder(subfolder);
  if (config::Debug) utils::log::join("I! [upgrade] in StartUpgrade  Download Folder location is ", subfolder);
  if (auto err = mkdirAll(subfolder, 0755)) {
    utils::log::join("E! [installer] InstallAgent-MkdirAll: ", err);
    return {err, "Error while Creating Download Folder", 130};
  }

  auto download = downloadFile(subfolder, info);
  if (download.err) {
    utils::log::join("E! [installer] downloadFile: ", download.err);
    return {download.err, download.message, 131};
  }

  // Created only after a successful download; from here every return, success included, removes
  // the subfolder and the package in it.
  DownloadFolderCleanup cleanup(subfolder);
  if (config::Debug) utils::log::join("I! [upgrade] in StartUpgrade Download File is ", download.path);

  if (auto err = mkdirAll(installFolder, 0755)) {
    utils::log::join("E! [installer] InstallAgent-MkdirAll: ", installFolder, err);
    return {err, "Error while creating folder " + installFolder, 132};
  }

  if (auto err = unzip::Unzip(download.path, installFolder)) {
    utils::log::join("E! [installer] InstallAgent-Unzip: ", err);
    return {err, "Error while extracting zip folder", 133};
  }

  auto inFolder = [&installFolder](const char* rel) { return utils::path::join({installFolder, rel}); };

  // This program must be executable because the registration step runs it from bin.
  if (auto err = chmodPath(inFolder("bin/norvanti"), kExecutable)) {
    return {err, "Error in Providing execution permission for norvanti", 134};
  }
  // The update manager is optional in the package; only a present one must become executable.
  if (utils::IsFileExists(inFolder("bin/updmgr_new"))) {
    if (auto err = chmodPath(inFolder("bin/updmgr_new"), kExecutable)) {
      return {err, "Error in Providing execution permission for updmgr", 135};
    }
  }
  chmodPath(inFolder("bin/installer"), kExecutable);  // a failure is ignored
  static constexpr Executable kRequired[] = {
      {"bin/norvantiticket", 136, "Error in Providing execution permission for norvantiticket"},
      {"bin/nrvsnmpwalk", 137, "Error in Providing execution permission for nrvsnmpwalk"},
      {"bin/snmpwalk.sh", 138, "Error in Providing execution permission for snmpwalk.sh"},
  };
  // The first failing entry ends the sequence with its own code, e.g. a failure on the second
  // entry returns 137 and leaves the third unchanged.
  for (const auto& e : kRequired) {
    if (auto err = chmodPath(inFolder(e.path), kExecutable)) return {err, e.message, e.code};
  }
  for (const char* optional : {"bin/norvantisetup_new", "uninstall.sh"}) {
    // A status error counts as absence, since only the flag returned by exists is read.
    if (exists(inFolder(optional)).first) chmodPath(inFolder(optional), kExecutable);  // failures ignored
  }

  auto& service = info.InstallerInfo;
  // Only the exact string "true" reuses the old configuration; each non-empty service name found
  // there replaces the server's name, and an empty one keeps the server's value.
  if (skipRegister == "true") {
    auto names = copyOldConfFile(inFolder("conf/assetinfo.conf"), oldConfLoc);
    if (!names.agent.empty()) service.RmmService = names.agent;
    if (!names.updmgr.empty()) service.UpdMgrService = names.updmgr;
  }

  // Registration runs whatever skipRegister holds, with the names as they stand after the step
  // above.
  auto reg = RegisterAsset(fileName, service.RmmService, service.UpdMgrService, installFolder, probe, skipRegister,
                           service.SystemTrayService, policyCategoryId, installArgs);
  if (reg.err) {
    // A failed registration removes the whole install folder, so the unpacked files do not remain.
    utils::DeleteFolder(installFolder);
    return {reg.err, "Error in registering asset", reg.code};
  }

  openFolder(installFolder, "script");
  service::CreateUpgradeService(installFolder);
  openFolder(installFolder, "logs");

  // A registry file that cannot be written is only logged; the installation still returns an empty
  // result.
  if (auto err = CreateRegFile(installFolder, service.RmmService, service.UpdMgrService, service.SystemTrayService)) {
    utils::log::join("E! [installer] CreateRegFile: ", err);
  }
  return {};
}

}  // namespace

InstallResult InstallAgent(const std::string& downloadFolder, const std::string& installFolder,
                           const std::string& fileName, InstallerInfo& info, const std::string& probe,
                           const std::string& skipRegister, const std::string& oldConfLoc,
                           const std::string& policyCategoryId, const std::string& installArgs) {
  // The recovery guard: a fault escaping the sequence is logged and the
  // sequence returns its empty results.
  try {
    // When an exception escapes, the subfolder guard has already run before either handler below.
    return installSequence(downloadFolder, installFolder, fileName, info, probe, skipRegister, oldConfLoc,
                           policyCategoryId, installArgs);
  } catch (const std::exception& e) {
    utils::Recovery(e.what());
  } catch (...) {
    utils::Recovery("unknown fault");
  }
  return {};
}

}  // namespace installer
