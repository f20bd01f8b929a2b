/*
 * Makes and keeps the device id. get_device_id finds the data folder of the current profile and
 * hands it to device_id_in, which returns the stored text or, when there is none, stores a new
 * UUID before returning it.
 */
#include "server/device_id.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/hostname.h"
#include "platform/random.h"
#include "server/dirs.h"

namespace zv::server {
namespace fs = std::filesystem;
namespace {

// The step that failed picks the wording. The message names the final path, whichever step it was.
std::expected<void, ServerError> write_atomically(const fs::path& path, const std::string& text) {
  auto written = platform::write_file_durably(path, text);
  if (written) return {};
  switch (written.error().step) {
    case platform::WriteError::Step::kCreate:
      return std::unexpected("Failed to create " + path.string() + ": " + written.error().text());
    case platform::WriteError::Step::kRename:
      return std::unexpected("Failed to rename " + path.string() + ": " + written.error().text());
    default:
      return std::unexpected("Failed to write " + path.string() + ": " + written.error().text());
  }
}

}  // namespace

std::expected<std::string, ServerError> new_uuid_v4() {
  unsigned char b[16];
  if (auto filled = platform::random_bytes(b, sizeof(b)); !filled) {
    return std::unexpected("Failed to get random bytes: " + filled.error().message());
  }
  // The high four bits of byte 6 become the version, 4, and the top two bits of byte 8 become the
  // variant, binary 10. For example 0xAB turns into 0x4B and 0xFF into 0xBF. The other 122 bits
  // stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the terminating zero.
  char out[37];
  std::snprintf(out, sizeof(out),
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return std::string(out, 36);
}

std::expected<std::string, ServerError> device_id_in(const fs::path& folder) {
  fs::path path = folder / "device_id";
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  // A folder counts as existing too, so it leads to a read error below and is not replaced.
  bool exists = !ec && st.type() != fs::file_type::not_found;
  if (exists) {
    auto text = platform::read_text_file(path);
    if (!text) {
      const platform::TextReadError& error = text.error();
      // These errors arise once the entry has been opened, so the message says "read". Others,
      // such as a refused permission, say "open".
      bool opened = error.invalid_utf8() || error.code == std::errc::is_a_directory ||
                    error.code == std::errc::io_error;
      return std::unexpected((opened ? "Failed to read " : "Failed to open ") + path.string() +
                             ": " + error.text());
    }
    return std::move(*text);
  }
  auto id = new_uuid_v4();
  if (!id) return id;
  auto written = write_atomically(path, *id);
  // An id that could not be stored is not returned, since the next start would make a different
  // one.
  if (!written) return std::unexpected(written.error());
  return id;
}

std::expected<std::string, ServerError> get_device_id() {
  auto folder = data_dir();
  if (!folder) {
    // The text is empty when the base folder is unknown, so a fixed message takes its place.
    std::string message = folder.error().text();
    return std::unexpected(message.empty() ? "Unable to find the data folder" : message);
  }
  return device_id_in(*folder);
}

}  // namespace zv::server
