/*
 * Compares sync folder paths by their components and decides which file and folder names are
 * acceptable. Order, equality, prefix test and hash all go through path_components, so they agree
 * on which spellings are the same path. The name checks build on each other: a pulled database
 * name is a database name for which transfer_copy_reason finds nothing.
 */
#include "sync/paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "platform/ascii_case.h"
#include "platform/utf8.h"

namespace zv::sync {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.push_back("/");
  size_t pos = 0;
  // The bound includes path.size(), so an empty path or one ending in "/" takes a last round with
  // an empty part, which is dropped.
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(pos, next - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = next + 1;
  }
  return parts;
}

bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ca = path_components(a.native());
  auto cb = path_components(b.native());
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

bool path_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a.native()) == path_components(b.native());
}

bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  auto cp = path_components(path.native());
  auto cq = path_components(prefix.native());
  // The size test must come first: std::equal reads as many components from `cp` as `cq` has.
  return cq.size() <= cp.size() && std::equal(cq.begin(), cq.end(), cp.begin());
}

// Hashes components, not the raw text, so "a//b" and "a/b" get the same hash, as PathSet needs for
// paths that path_equal joins. The multiplication makes the order count.
size_t PathHash::operator()(const std::filesystem::path& path) const {
  size_t hash = 0;
  for (std::string_view part : path_components(path.native())) {
    hash = hash * 1099511628211u ^ std::hash<std::string_view>{}(part);
  }
  return hash;
}

bool converts_to_text(std::string_view name) { return platform::is_valid_utf8(name); }

bool is_database_name(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "db";
}

bool is_pulled_database_name(std::string_view name) {
  return is_database_name(name) && !transfer_copy_reason(name);
}

std::optional<std::string> transfer_copy_reason(std::string_view name) {
  if (name.starts_with('~') || name.starts_with('.')) {
    return fmt::format("a file-sync tool's partial or temporary copy (its name begins with '{}')",
                       name.front());
  }
  static constexpr std::string_view kParts[] = {"part", "partial",    "tmp",
                                                "temp", "crdownload", "download"};
  // Starts at the first dot and checks each part whole, so "a.tmp.db" is refused despite its
  // extension, while "a.part1.db" passes.
  size_t dot = name.find('.');
  while (dot != std::string_view::npos) {
    const size_t next = name.find('.', dot + 1);
    std::string_view part =
        name.substr(dot + 1, next == std::string_view::npos ? next : next - dot - 1);
    for (std::string_view known : kParts) {
      if (platform::ascii_iequals(part, known)) {
        return fmt::format(
            "a file-sync tool's partial or temporary copy (its name has the part '.{}')", part);
      }
    }
    dot = next;
  }
  return std::nullopt;
}

std::expected<void, SyncError> check_path_component(std::string_view text, std::string_view what) {
  bool unsafe = text.empty() || text == "." || text == "..";
  // Works on code points because bytes 0x80 to 0x9F also occur inside ordinary letters: "À" is C3
  // 80 but decodes to 0xC0, which is allowed. An undecodable byte ends the loop, as `pos` could
  // not advance.
  for (size_t pos = 0; !unsafe && pos < text.size();) {
    auto cp = platform::decode_utf8(text, pos);
    // Bytes that are not UTF-8 are no safe name either.
    unsafe = !cp || cp->value == '/' || cp->value == '\\' || cp->value < 0x20 ||
             (cp->value >= 0x7F && cp->value <= 0x9F);
    if (cp) pos += cp->length;
  }
  if (!unsafe) return {};
  return std::unexpected(fmt::format(
      "Refusing {} {} as a folder name: it must be one non-empty path component without "
      "'/', '\\' or control characters, and not '.' or '..'",
      what, platform::debug_quote(text)));
}

}  // namespace zv::sync
