#pragma once
// Test helpers for code that runs external programs: executable stand-in
// scripts in a temporary folder (support/temp_dir.hpp), a PATH prefix for the
// length of a test, and a system_profiler report with a chosen serial number.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/temp_dir.hpp"

namespace testsupport {

// Puts a folder first on PATH until the end of the scope.
class PathPrefix {
 public:
  explicit PathPrefix(const std::string& dir) {
    const char* old = std::getenv("PATH");
    hadOld_ = old != nullptr;
    old_ = old ? old : "";
    ::setenv("PATH", (dir + ":" + old_).c_str(), 1);
  }
  ~PathPrefix() {
    if (hadOld_) ::setenv("PATH", old_.c_str(), 1);
    else ::unsetenv("PATH");
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

// The XML report that system_profiler prints for SPHardwareDataType, with
// `serialElement` standing where the serial number's value element goes.
inline std::string hardwareReportWith(const std::string& serialElement) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<array>
	<dict>
		<key>_SPCommandLineArguments</key>
		<array>
			<string>/usr/sbin/system_profiler</string>
			<string>-nospawn</string>
			<string>-xml</string>
			<string>SPHardwareDataType</string>
			<string>-detailLevel</string>
			<string>full</string>
		</array>
		<key>_SPCompletionInterval</key>
		<real>0.0431</real>
		<key>_dataType</key>
		<string>SPHardwareDataType</string>
		<key>_detailLevel</key>
		<integer>-1</integer>
		<key>_items</key>
		<array>
			<dict>
				<key>_name</key>
				<string>hardware_overview</string>
				<key>boot_rom_version</key>
				<string>1916.40.8.0.0 (iBridge: 20.16.420.0.0,0)</string>
				<key>cpu_type</key>
				<string>Quad-Core Intel Core i7</string>
				<key>current_processor_speed</key>
				<string>2,3 GHz</string>
				<key>l2_cache_core</key>
				<string>512 KB</string>
				<key>machine_model</key>
				<string>MacBookPro16,2</string>
				<key>number_processors</key>
				<integer>4</integer>
				<key>physical_memory</key>
				<string>16 GB</string>
				<key>platform_UUID</key>
				<string>2D0F6E5C-8A6B-5F3D-9C1E-4B7A2F1D3E5A</string>
				)" + serialElement + R"(
			</dict>
		</array>
		<key>_parentDataType</key>
		<string>SPRootDataType</string>
		<key>_timeStamp</key>
		<date>2024-01-23T01:23:23Z</date>
		<key>_versionInfo</key>
		<dict>
			<key>com.apple.SystemProfiler.SPPlatformReporter</key>
			<string>1500</string>
		</dict>
	</dict>
</array>
</plist>
)";
}

inline std::string hardwareReport(const std::string& serial) {
  return hardwareReportWith("<key>serial_number</key>\n\t\t\t\t<string>" + serial + "</string>");
}

// A system_profiler stand-in in `dir` that prints `report` (from a file next
// to it) and records its arguments, one a line, in system_profiler.args.
inline void writeSystemProfiler(const TempDir& dir, const std::string& report) {
  dir.write("system_profiler.out", report);
  dir.script("system_profiler", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir.file("system_profiler.args") +
                                    "'\ncat '" + dir.file("system_profiler.out") + "'");
}

// Number of open descriptors of this process.
inline int openFdCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n - 1;  // the descriptor of the listing itself
}

}  // namespace testsupport
