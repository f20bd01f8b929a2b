// Fixture helpers for the sync engine's tests: files of a given size in a sync folder tree, and
// running a check without root's power to read every folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "models/bucket.h"

namespace zv::sync::testing {

// A bucket record as a store creates it.
inline models::Bucket make_bucket(const std::string& id) {
  models::Bucket b;
  b.id = id;
  b.type = "test";
  b.client = "c";
  b.hostname = "h";
  b.created = models::datetime_from_civil(2024, 1, 1);
  return b;
}

// A file of `size` bytes at `path`, its folders created.
inline void make_file(const std::filesystem::path& path, size_t size = 0) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// Runs `check` in a child process that cannot read folders of mode 0 (as root it drops to the
// "nobody" ids first); the check's result is the child's exit status 0. `readable` is made
// accessible to that user.
inline bool run_without_read_access(const std::filesystem::path& readable,
                                    const std::function<bool()>& check) {
  std::filesystem::permissions(readable, std::filesystem::perms::all,
                               std::filesystem::perm_options::add);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zv::sync::testing
