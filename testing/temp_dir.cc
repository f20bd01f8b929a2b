/*
 * Gives tests a private folder that is deleted with its owner, and small helpers to write, read
 * and inspect files.
 */
#include "testing/temp_dir.h"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "platform/files.h"
#include "platform/temp_files.h"

namespace zv::testing {

TempDir::TempDir(std::string_view prefix) {
  auto made = platform::make_private_temp_dir(prefix);
  if (!made) throw std::runtime_error("cannot make a temporary folder: " + made.error().message());
  path_ = *made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  // A bare file name has an empty parent, which cannot be created.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void write_program(const std::filesystem::path& path, const std::string& text, bool executable) {
  write_file(path, text);
  // Sets the mode exactly, whatever the umask made of the new file.
  std::filesystem::permissions(path, std::filesystem::perms(executable ? 0755 : 0644));
}

std::string read_file(const std::filesystem::path& path) {
  // A file that cannot be read looks the same as an empty one.
  return platform::read_file(path).value_or("");
}

bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

std::optional<unsigned> permission_bits(const std::filesystem::path& path) {
  std::error_code ec;
  // Follows symbolic links, so the bits are the target's.
  auto status = std::filesystem::status(path, ec);
  if (ec) return std::nullopt;
  return static_cast<unsigned>(status.permissions() & std::filesystem::perms::mask);
}

}  // namespace zv::testing
