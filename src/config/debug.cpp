#include "config/records.hpp"

namespace config {
bool Debug = false;
}  // namespace config
