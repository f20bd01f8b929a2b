// One folder listing as the sync folder walks need it: every entry read, and the error that ended
// the listing early, if any. Type tests never follow symbolic links.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace zv::sync {

struct DirListing {
  std::vector<std::filesystem::directory_entry> entries;
  // Reading the next entry failed; the listing stops there.
  std::optional<std::error_code> entry_error;
};

// The entries of `dir`, or the error of opening its listing.
std::expected<DirListing, std::error_code> read_dir(const std::filesystem::path& dir);

// Type tests on the entry itself (a link is neither); a failed test is "no".
bool is_plain_dir(const std::filesystem::directory_entry& entry);
bool is_plain_file(const std::filesystem::directory_entry& entry);
bool is_link(const std::filesystem::directory_entry& entry);

// Why an entry is never taken although its place or name would make it a folder or database of
// the walks: "symbolic link, not followed", or "FIFO, not a regular file" and the like for other
// special files. Nothing for files, folders and entries whose type cannot be read.
std::optional<std::string> not_taken_reason(const std::filesystem::directory_entry& entry);

}  // namespace zv::sync
