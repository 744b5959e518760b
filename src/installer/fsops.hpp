#pragma once
// Small file-system steps of the installer directory, with errors in the
// system's "<op> <path>: <reason>" form (utils::systemError).
#include <sys/types.h>

#include <string>

#include "utils/error.hpp"

namespace installer {

// Creates `path` and every missing parent with `mode` (reduced by the
// file-creation mask). An existing folder is fine and keeps its mode.
utils::Error mkdirAll(const std::string& path, mode_t mode);

// Sets the permission bits of `path` exactly (links followed).
utils::Error chmodPath(const std::string& path, mode_t mode);

}  // namespace installer
