// Fixture helpers for the sync engine's tests: files of a given size in a sync folder tree, and
// running a check without root's power to read every folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "models/bucket.h"
#include "models/testing/builders.h"
#include "platform/process.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace zv::sync::testing {

// A bucket record as a store creates it.
inline models::Bucket make_bucket(const std::string& id) {
  return models::testing::bucket_record(id, "test", "c", "h",
                                        models::datetime_from_civil(2024, 1, 1));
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
  auto status = zv::platform::run_in_forked_child([&] {
    if (!zv::platform::drop_root_to_nobody()) return 2;
    return check() ? 0 : 1;
  });
  return status && *status == 0;
}

using zv::testing::ScopedEnv;

// A fresh folder with the user's known folders inside it, removed at the end.
class TempFolders {
 public:
  TempFolders()
      : root_("zv-sync-test-"),
        home_("HOME", (root_.path() / "home").string()),
        config_("XDG_CONFIG_HOME", (root_.path() / "config").string()),
        data_("XDG_DATA_HOME", (root_.path() / "data").string()),
        cache_("XDG_CACHE_HOME", (root_.path() / "cache").string()) {
    std::filesystem::create_directories(root_.path() / "home");
  }
  const std::filesystem::path& root() const { return root_.path(); }

 private:
  zv::testing::TempDir root_;
  ScopedEnv home_, config_, data_, cache_;
};

}  // namespace zv::sync::testing
