/*
 * Reads "key = value" texts into sorted maps. GetConfigMap turns lines into entries; ReadFileInfo
 * applies it either to the given text or to the content of a file it reads whole. ReadDomainInfo
 * derives a row key from a server selection and gathers the assignments of every matching
 * domain-table row. fillTemplate then substitutes the resulting names into a template text.
 */
#include "config/keyvalue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "config/records.hpp"
#include "utils/log.hpp"
#include "utils/syserror.hpp"
#include "utils/text.hpp"

namespace config {

namespace {

using utils::text::trimSpace;

// Every piece of `s` between occurrences of `sep`.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  // Always yields at least one piece: an empty text gives one empty piece, and a separator at
  // either end gives an empty piece there.
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (true) {
    size_t j = s.find(sep, i);
    if (j == std::string_view::npos) break;
    parts.push_back(s.substr(i, j - i));
    i = j + sep.size();
  }
  parts.push_back(s.substr(i));
  return parts;
}

// The value of an assignment: double quotes removed, then trimmed.
std::string unquote(std::string_view value) {
  // Drops every double quote, inner ones included, so a"b" becomes ab.
  std::string v;
  for (char c : value) {
    if (c != '"') v += c;
  }
  return std::string(trimSpace(v));
}

std::string lookup(const KeyValue& table, const std::string& key) {
  auto it = table.find(key);
  return it == table.end() ? std::string() : it->second;
}

}  // namespace

KeyValue GetConfigMap(std::string_view content) {
  KeyValue table;
  for (std::string_view line : split(content, "\n")) {
    // The separator needs its spaces, so "a=b" is skipped; for "a = b = c" only "b" is kept, and a
    // repeated key keeps its last value.
    auto parts = split(trimSpace(line), " = ");
    if (parts.size() < 2) continue;
    table[std::string(parts[0])] = unquote(parts[1]);
  }
  return table;
}

bool isFileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::pair<KeyValue, utils::Error> ReadFileInfo(const std::string& source, bool isFile) {
  // Text content never fails.
  if (!isFile) return {GetConfigMap(source), {}};
  if (!isFileExists(source)) {
    utils::out::line("E! File Not Exists : " + source);
    return {{}, utils::Error(source + " - File Not Found")};
  }
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    utils::Error err = utils::systemError("open", source, errno);
    utils::out::line("E! Opening File: " + source + ", " + err.message());
    return {{}, err};
  }
  std::string content;
  char buf[65536];
  // Reads until end of file, retrying a read interrupted by a signal.
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      utils::Error err = utils::systemError("read", source, errno);
      utils::out::line("E! Reading File: " + source + ", " + err.message());
      ::close(fd);
      return {{}, err};
    }
    content.append(buf, static_cast<size_t>(n));
  }
  // A close failure is only logged; the content already read is still parsed.
  if (::close(fd) != 0) {
    const utils::Error err = utils::systemError("close", source, errno);
    utils::out::line("E! Closing File: " + source + ", " + err.message());
  }
  return {GetConfigMap(content), {}};
}

std::pair<KeyValue, utils::Error> ReadDomainInfo(const KeyValue& selection, std::string_view domainText) {
  KeyValue result;
  std::string server = lookup(selection, "server");
  // Defaults apply per part: server "QA" with location "EU" and no migrate gives row key "QA_EU",
  // and an empty selection gives "PROD_US".
  if (server.empty()) server = "PROD";
  std::string location = lookup(selection, "migrate");
  if (location.empty()) location = lookup(selection, "location");
  if (location.empty()) location = "US";
  const std::string rowKey = server + "_" + location;
  // Set before the rows so that a matching row can override it.
  result["RMM_AGENT_BUILD_VERSION"] = lookup(selection, "RMM_AGENT_BUILD_VERSION");

  for (std::string_view line : split(domainText, "\n")) {
    auto row = split(trimSpace(line), " :: ");
    if (row.size() < 2) {
      if (Debug) utils::out::join("E! length of conf is less then one after splitting with :: sign", line);
      continue;
    }
    // Every row with the key is applied in turn, so a later row overrides earlier values for the
    // same name.
    if (row[0] != rowKey) continue;
    for (std::string_view assignment : split(trimSpace(row[1]), " ; ")) {
      auto parts = split(trimSpace(assignment), " = ");
      if (parts.size() < 2) {
        if (Debug) utils::out::join("E! length of conf is less then one after splitting with equal sign", assignment);
        continue;
      }
      result[std::string(parts[0])] = unquote(parts[1]);
    }
  }
  return {result, {}};
}

std::string fillTemplate(std::string text, const KeyValue& names) {
  // Keys are applied in sorted order, each to the text left by the earlier replacements, so a
  // substituted value that contains a later key is replaced again.
  for (const auto& [key, value] : names) text = utils::text::replaceAll(text, key, value);
  return text;
}

}  // namespace config
