/*
 * Turns the file-exists error of a durable, keep-existing write into false when a regular file is
 * there.
 */
#include "platform/new_file.h"

namespace zv::platform {

std::expected<bool, WriteError> write_first_file(const std::filesystem::path& path,
                                                 std::string_view bytes, unsigned mode) {
  auto written = write_file_durably(path, bytes, mode, Existing::kKeep);
  if (written) return true;
  if (written.error().code == std::errc::file_exists) {
    std::error_code ec;
    // Follows links; a failed lookup also gives false, so the write error is returned.
    if (std::filesystem::is_regular_file(path, ec)) return false;
  }
  return std::unexpected(written.error());
}

}  // namespace zv::platform
