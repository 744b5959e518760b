#pragma once
// File-system and privilege helpers.
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace utils {

void CheckForSudoUser();  // exit 150 when not the superuser
std::string GetExecutableName();  // exit 1 when unknown
std::string GetDownloadFolder(const std::string& tmpRoot);  // exit 151 on failure
std::string getTempDirectory(const std::string& tmpRoot);
Error CheckIfExists(const std::string& path);
bool IsFileExists(const std::string& path);
Error RenameFileIfExists(const std::string& folder, const std::string& oldName, const std::string& newName);
Error DeleteFile(const std::string& path);
Error DeleteFolder(const std::string& path);
// Logs a fault escaping the installation sequence (message and stack trace).
void Recovery(std::string_view faultText);

// Records argv[0] and the working directory at start.
void recordStartup(const char* argv0);

// The path under which the program was started, made absolute against the
// working directory at start ("./" dropped first); an error when unknown.
struct ExecutablePath {
  std::string path;
  Error err;
};
ExecutablePath executablePath();

}  // namespace utils
