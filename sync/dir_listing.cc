/*
 * Lists one folder without throwing and sorts its entries by their own type, so a walk can go on
 * after an error and report what it passed over.
 */
#include "sync/dir_listing.h"

#include "platform/regular_file.h"

namespace zv::sync {

namespace fs = std::filesystem;

std::expected<DirListing, std::error_code> read_dir(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec);
  DirListing listing;
  // A failed increment sets ec and turns the iterator into the end iterator. The loop then stops,
  // and the entries read so far are returned together with the error.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    listing.entries.push_back(*it);
  }
  if (ec) listing.entry_error = ec;
  return listing;
}

namespace {
fs::file_type own_type(const fs::directory_entry& entry) {
  std::error_code ec;
  fs::file_status status = entry.symlink_status(ec);
  // An unreadable type becomes none, which makes every type test below answer no and
  // not_taken_reason give no reason.
  return ec ? fs::file_type::none : status.type();
}
}  // namespace

bool is_plain_dir(const fs::directory_entry& entry) {
  return own_type(entry) == fs::file_type::directory;
}
bool is_plain_file(const fs::directory_entry& entry) {
  return own_type(entry) == fs::file_type::regular;
}
bool is_link(const fs::directory_entry& entry) { return own_type(entry) == fs::file_type::symlink; }

std::optional<std::string> not_taken_reason(const fs::directory_entry& entry) {
  const fs::file_type type = own_type(entry);
  switch (type) {
    case fs::file_type::regular:
    case fs::file_type::directory:
    case fs::file_type::none:
    case fs::file_type::not_found:
      return std::nullopt;
    case fs::file_type::symlink:
      return "symbolic link, not followed";
    default:
      return std::string(platform::file_type_name(type)) + ", not a regular file";
  }
}

}  // namespace zv::sync
