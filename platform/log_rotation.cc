/*
 * Renames the log with a local time stamp, then lists the folder and deletes the oldest copies.
 * The file just moved is already in the folder when the copies are collected, so it takes up one
 * of the kept places.
 */
#include "platform/log_rotation.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/local_time.h"

namespace zv::platform {

namespace fs = std::filesystem;

std::expected<void, std::error_code> move_log_aside(const fs::path& log_file, size_t kept,
                                                    ListingFaults faults) {
  const fs::path folder = log_file.parent_path();
  const std::string stem = log_file.stem().string();
  std::string stamp = local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d_%H-%M-%S");
  std::error_code ec;
  fs::rename(log_file, folder / (stem + "." + stamp + ".log"), ec);
  if (ec) return std::unexpected(ec);

  struct Copy {
    fs::path path;
    fs::file_time_type written;
  };
  std::vector<Copy> copies;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec);
  const std::string prefix = stem + ".";
  const std::string own = stem + ".log";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // With the stem "app", "app.log" matches both the prefix "app." and the suffix ".log", so the
    // log's own name has to be excluded separately.
    if (name == own || !name.starts_with(prefix) || !name.ends_with(".log")) continue;
    // A separate code leaves ec to the listing itself, which is judged after the loop.
    std::error_code entry_ec;
    auto written = it->last_write_time(entry_ec);
    if (entry_ec) {
      if (faults == ListingFaults::kFail) return std::unexpected(entry_ec);
      continue;
    }
    copies.push_back({it->path(), written});
  }
  if (ec && faults == ListingFaults::kFail) return std::unexpected(ec);
  // Oldest first, then reversed: the newest copy comes first.
  std::stable_sort(copies.begin(), copies.end(),
                   [](const Copy& a, const Copy& b) { return a.written < b.written; });
  std::reverse(copies.begin(), copies.end());
  // With kept at 5 and seven copies, indexes 5 and 6 go; with kept at 0 every copy goes, the new
  // one included.
  for (size_t i = kept; i < copies.size(); ++i) {
    fs::remove(copies[i].path, ec);
    if (ec) return std::unexpected(ec);
  }
  return {};
}

}  // namespace zv::platform
