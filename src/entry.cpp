// Temporary entry until the option parser lands.
#include "drivers.hpp"
#include "utils/log.hpp"

namespace norvanti {
int run(int, char**) {
  utils::out::line("not yet implemented");
  utils::exitProcess(1);
}
}  // namespace norvanti
