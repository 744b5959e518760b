#pragma once
// Carry-over of an earlier asset information file (ReadAssetInfo itself is
// declared in install.hpp).
#include <string>
#include <utility>

namespace installer {

struct ServiceNames {
  std::string agent;   // "windowsservice_name"
  std::string updmgr;  // "windowsservice_name_updmgr"
};

// Copies `source` over `destination` (created 0666 or emptied) and returns
// the two service names the copy holds; failures are printed and give two
// empty names. A source that is the destination file itself is left as it is.
ServiceNames copyOldConfFile(const std::string& destination, const std::string& source);

}  // namespace installer
