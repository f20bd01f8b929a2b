/*
 * Renders one scan entry as the text shown to a person: absent optional fields become "-", and a
 * reason adds a second line.
 */
#include <fmt/format.h>

#include "sync/folder_scan.h"

namespace zv::sync {

namespace {

std::string size_text(const std::optional<std::uint64_t>& size) {
  if (!size) return "-";
  if (*size < 1024) return fmt::format("{} B", *size);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(*size) * (1.0 / 1024.0);
  size_t unit = 0;
  // Ends at TB, the last unit, so larger sizes only gain digits: 1536 gives "1.5 KB", 2^50 gives
  // "1024.0 TB".
  while (value >= 1024.0 && unit < 3) {
    value *= 1.0 / 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

}  // namespace

std::string format_folder_entry(const FolderEntry& entry) {
  std::string text = fmt::format("  [{:<12} {}] {}  {}", entry_kind_label(entry.kind),
                                 entry.layout ? entry_layout_label(*entry.layout) : "-",
                                 path_text(entry.path), size_text(entry.size));
  if (entry.not_pulled) text += "\n    not pulled: " + *entry.not_pulled;
  return text;
}

}  // namespace zv::sync
