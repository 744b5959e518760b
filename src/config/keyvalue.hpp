#pragma once
// Key-value texts ("key = value" lines) and the server domain table.
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "utils/error.hpp"

namespace config {

using KeyValue = std::map<std::string, std::string>;

KeyValue GetConfigMap(std::string_view content);
// isFile: `source` is a path to read; otherwise it is the content itself.
std::pair<KeyValue, utils::Error> ReadFileInfo(const std::string& source, bool isFile);
// Resolves a server selection against a domain table text; never fails.
std::pair<KeyValue, utils::Error> ReadDomainInfo(const KeyValue& selection, std::string_view domainText);
bool isFileExists(const std::string& path);

// Replaces, for every entry of `names`, each occurrence of the key by its value
// (plain text, all non-overlapping occurrences from the start).
std::string fillTemplate(std::string text, const KeyValue& names);

}  // namespace config
