#pragma once
// Extraction of the agent package (a zip archive) into the install folder.
#include <string>

#include "utils/error.hpp"

namespace unzip {

// Extracts every entry of `archive` under `target`, in the order of the
// central directory. Folders are made with 0777 and files with the entry's
// recorded mode bits (both reduced by the file-creation mask); a file's folder
// must already exist or have been listed before it. An entry whose path would
// lie outside `target`, lexically or through an existing symbolic link, ends
// the extraction with an error naming it before anything is written for it.
utils::Error Unzip(const std::string& archive, const std::string& target);

}  // namespace unzip
