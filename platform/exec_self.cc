#include "platform/exec_self.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace zv::platform {

std::string exec_self_again() {
  std::string line = read_file("/proc/self/cmdline").value_or("");
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\0') continue;
    args.push_back(line.substr(start, i - start));
    start = i + 1;
  }
  if (args.empty()) return "the command line is unknown";
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new start blocks what it needs itself.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execv("/proc/self/exe", argv.data());
  return std::error_code(errno, std::generic_category()).message();
}

}  // namespace zv::platform
