/*
 * Writes one message line to stderr and ends the process without running destructors or atexit
 * handlers.
 */
#include "desktop/startup/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zv::desktop {

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(kExitFatal);
}

}  // namespace zv::desktop
