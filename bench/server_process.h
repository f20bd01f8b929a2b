// Figures of a server process read from /proc, for the benchmarks that run the real zv-desktop:
// its resident sizes, its CPU time and its page faults.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zv::bench {

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
inline long status_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

inline double resident_mib(pid_t pid) { return status_kib(pid, "VmRSS") / 1024.0; }

// Sets the peak resident size (VmHWM) back to the size now.
inline void reset_peak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// The CPU time all threads of the process have run, in seconds, to the nanosecond (the
// schedulers' own account, summed over /proc/<pid>/task/*/schedstat).
inline double cpu_seconds(pid_t pid) {
  std::error_code ec;
  std::uint64_t nanos = 0;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    std::uint64_t ran = 0;
    if (in >> ran) nanos += ran;
  }
  return static_cast<double>(nanos) / 1e9;
}

// The minor page faults of the process so far: each is a page it touched that the system had to
// map (a fresh page, or one handed back earlier).
inline long minor_faults(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto after_name = text.rfind(')');
  if (after_name == std::string::npos) return -1;
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  // Fields after the name: state(3) ppid pgrp session tty_nr tpgid flags minflt(10).
  for (int i = 3; i <= 10 && fields >> field; ++i) {
    if (i == 10) return std::stol(field);
  }
  return -1;
}

}  // namespace zv::bench
