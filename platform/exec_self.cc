/*
 * Keeps one record of the program's file and command line and restarts the program from it.
 * Whichever of remember_program and program_file runs first fills the record under the once flag,
 * and later calls leave it alone. exec_program_again goes through program_file, so the record is
 * filled before its arguments are read.
 */
#include "platform/exec_self.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace zv::platform {
namespace {

struct Program {
  std::optional<std::filesystem::path> file;
  std::vector<std::string> args;
};

Program& remembered() {
  static Program program;
  return program;
}
std::once_flag g_remembered;

std::optional<std::filesystem::path> read_program_file() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

// The kernel ends each argument with a zero byte, so "a\0b\0" gives "a" and "b". An unreadable
// file gives an empty list.
std::vector<std::string> read_command_line() {
  std::string line = read_file("/proc/self/cmdline").value_or("");
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\0') continue;
    args.push_back(line.substr(start, i - start));
    start = i + 1;
  }
  return args;
}

}  // namespace

void remember_program(int argc, char** argv) {
  std::call_once(g_remembered, [&] {
    Program& p = remembered();
    p.file = read_program_file();
    for (int i = 0; i < argc; ++i) p.args.emplace_back(argv[i]);
  });
}

std::optional<std::filesystem::path> program_file() {
  std::call_once(g_remembered, [] {
    Program& p = remembered();
    p.file = read_program_file();
    p.args = read_command_line();
  });
  return remembered().file;
}

std::string exec_program_again() {
  auto file = program_file();
  if (!file) return "the program's file is unknown";
  std::vector<std::string> args = remembered().args;
  if (args.empty()) args.push_back(file->string());
  std::vector<char*> argv;
  // These pointers lead into `args`, which must stay unchanged until execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new start blocks what it needs itself, and owns no descriptor of this one: a lock or a
  // socket left open would keep it from taking its own.
  sigset_t none;
  // A signal mask survives execv, so signals blocked here would otherwise stay blocked in the new
  // image.
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(file->c_str(), argv.data());
  return std::error_code(errno, std::generic_category()).message();
}

}  // namespace zv::platform
