// A fresh private folder under the system's temporary folder, removed with everything in it when
// the value goes, and small whole-file helpers for tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::testing {

class TempDir {
 public:
  // Throws std::runtime_error when the folder cannot be made, which fails the test.
  explicit TempDir(std::string_view prefix = "zv-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder, as text.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Writes `text` to `path`, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& text);

// Writes `text` to `path` as a program (mode 0755), or as a plain file (0644) when not
// `executable`, creating its folders.
void write_program(const std::filesystem::path& path, const std::string& text,
                   bool executable = true);

// The content of `path`, "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Makes a FIFO (named pipe) at `path`; false when it cannot.
bool make_fifo(const std::filesystem::path& path);

// The permission bits of `path` (links followed), such as 0600; nothing when it cannot be read.
std::optional<unsigned> permission_bits(const std::filesystem::path& path);

}  // namespace zv::testing
