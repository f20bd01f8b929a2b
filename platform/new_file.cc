#include "platform/new_file.h"

#include "platform/files.h"

namespace zv::platform {

std::expected<void, std::error_code> write_new_file(const std::filesystem::path& path,
                                                    std::string_view bytes) {
  auto written = write_file_durably(path, bytes, 0644, Existing::kKeep);
  if (!written) return std::unexpected(written.error().code);
  return {};
}

}  // namespace zv::platform
