// The installer request configuration, read from the ticket template with the
// key-value reader: only "url", "timeout" and "method" matter.
#include <string>

#include "config/duration.hpp"
#include "config/keyvalue.hpp"
#include "config/loader.hpp"
#include "utils/log.hpp"

namespace config {

std::pair<utils::Error, std::shared_ptr<Config>> GetInstallerConfig(std::string_view text,
                                                                   std::shared_ptr<TenentDetails> tenent,
                                                                   bool debug) {
  auto cfg = std::make_shared<Config>();
  cfg->InstallerConfig = newConnectProp();
  cfg->TenentInfo = std::move(tenent);
  ConnectProp& rec = *cfg->InstallerConfig;

  auto [values, err] = ReadFileInfo(std::string(text), false);
  (void)err;  // reading content never fails

  if (auto it = values.find("url"); it != values.end()) {
    rec.URL = it->second;
  } else if (debug) {
    utils::out::line("E! cannot find url ");
  }

  if (auto it = values.find("timeout"); it != values.end()) {
    // Only a span written with units is accepted here.
    if (auto span = parseDuration(it->second)) {
      rec.StringTimeOut.Duration = *span;
      rec.Timeout = *span;
    } else if (debug) {
      utils::out::line("E! error while parsing timeout ticket.conf file");
    }
  } else if (debug) {
    utils::out::line("E! cannot find the the timeout field in ticket.conf file");
  }

  if (auto it = values.find("method"); it != values.end()) {
    rec.Method = it->second;
  } else if (debug) {
    utils::out::line("E! cannot find the the method field in ticket.conf file");
  }

  return {utils::Error(), cfg};
}

}  // namespace config
