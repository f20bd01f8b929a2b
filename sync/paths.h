// Paths and names of the sync folder as the sync engine compares and shows them. Paths are split
// on "/" only; empty and "." components do not count, so "a//b/./c" equals "a/b/c", and a leading
// "/" is a component of its own. Components compare by their bytes.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/text.h"
#include "platform/utf8.h"
#include "sync/sync_error.h"

namespace zv::sync {

// The components of `path` in order.
std::vector<std::string_view> path_components(std::string_view path);

// Component-wise order: a path sorts before the longer paths it is a prefix of.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);
bool path_equal(const std::filesystem::path& a, const std::filesystem::path& b);
// True when the components of `prefix` are, in order, the first components of `path`.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

struct PathHash {
  size_t operator()(const std::filesystem::path& path) const;
};
struct PathEqual {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return path_equal(a, b);
  }
};
// Paths without duplicates under path_equal.
using PathSet = std::unordered_set<std::filesystem::path, PathHash, PathEqual>;

// The path shown to a person: its text with invalid sequences replaced.
inline std::string path_text(const std::filesystem::path& path) {
  return platform::lossy_utf8(path.native());
}

// A folder or file name as text, or nothing when it is not valid UTF-8 (it does not convert to
// text without loss).
bool converts_to_text(std::string_view name);

// True for a file name whose extension (the text after its last dot; a leading dot starts none)
// is exactly "db".
bool is_database_name(std::string_view name);

// The name of this device's own sync file, which pull prefers among the files of one device id.
inline constexpr std::string_view kStagingFileName = "test.db";

// Why a file of that name is one that file-sync tools and editors make while they fetch or write
// a file (a partial download, a temporary or lock copy): it begins with "~" or ".", or one of its
// dot-separated parts after the first is "part", "partial", "tmp", "temp", "crdownload" or
// "download" (in any case). Such a file is never read as a database. Nothing for other names.
std::optional<std::string> transfer_copy_reason(std::string_view name);

// A database name that is no transfer copy: a file pull may read.
bool is_pulled_database_name(std::string_view name);

// Device ids and host names become folder names: refuses a text that is empty, "." or "..", or
// holds "/", "\", NUL or another control character. `what` names the value in the message.
std::expected<void, SyncError> check_path_component(std::string_view text, std::string_view what);

// The debug form of a list of texts: ["a", "b"] with each item quoted and escaped.
template <class Texts>
std::string debug_list(const Texts& items) {
  std::string text = "[";
  for (const auto& item : items) {
    if (text.size() > 1) text += ", ";
    text += platform::debug_quote(std::string_view(item));
  }
  return text + "]";
}

// The debug form of a list of paths, each path's bytes quoted: ["/a/b.db", "/c.db"].
inline std::string path_debug_list(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string_view> texts;
  texts.reserve(paths.size());
  for (const auto& path : paths) texts.push_back(path.native());
  return debug_list(texts);
}

}  // namespace zv::sync
