/*
 * Builds the list of folders to scan, walks them for module programs, and turns the configured
 * argument texts into word lists. The list from module_search_list is used as a stack by
 * discover_modules, which takes folders from its end. Precedence rests on order throughout: a
 * later find or a later configuration entry overwrites an earlier one under the same name.
 */
#include "desktop/modules/module_discovery.h"

#include <algorithm>
#include <set>

#include "desktop/modules/argument_words.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace zv::desktop {
namespace {

namespace fs = std::filesystem;

auto log() { return zv::platform::logger("zv_desktop_lib::manager"); }

// A text that cannot be split still gives its module an entry, with an empty list.
std::vector<std::string> split_or_warn(const std::string& name, const std::string& text) {
  auto words = split_argument_words(text);
  if (words) return *words;
  log()->warn("Failed to parse args for module {} ({}): {}", name, zv::platform::debug_quote(text),
              words.error().text());
  return {};
}

}  // namespace

std::vector<fs::path> module_search_list(std::string_view path_variable,
                                         const std::vector<std::string>& configured) {
  std::vector<fs::path> list = zv::platform::split_search_path(path_variable);
  for (const auto& entry : configured) {
    // The test for empty comes first because front() must not be called on an empty string.
    if (entry.empty() || entry.front() != '/' || entry.find(':') != std::string::npos) {
      log()->warn("Skipping discovery path '{}': not an absolute folder path", entry);
      continue;
    }
    fs::path p(entry);
    // Configured paths /a and /b with PATH /bin give /b, /a, /bin. The scan runs from the back, so
    // /b is read last and wins over /a, and both win over /bin.
    if (std::find(list.begin(), list.end(), p) == list.end()) list.insert(list.begin(), p);
  }
  return list;
}

std::optional<std::string> module_name_of(std::string_view file_name) {
  // The bare prefix "zv-" is no module name.
  if (file_name.size() <= 3 || !file_name.starts_with("zv-")) return std::nullopt;
  if (!zv::platform::is_valid_utf8(file_name)) return std::nullopt;
  std::string name = zv::platform::lower_case(file_name);
  static const std::set<std::string, std::less<>> kExcluded = {
      "zv-panel", "zv-cli", "zv-desktop", "zv-client", "zv-server", "zv-server-core"};
  if (kExcluded.contains(name)) return std::nullopt;
  return name;
}

std::map<std::string, fs::path> discover_modules(const std::vector<fs::path>& search_list) {
  std::map<std::string, fs::path> found;
  std::vector<fs::path> stack = search_list;
  std::set<fs::path> visited;
  // Subfolders are entered through links too, so a link back up the tree would make the walk
  // endless; a subfolder that is a folder listed already is not listed again.
  std::set<std::pair<dev_t, ino_t>> listed;
  std::set<fs::path> subfolder_paths;
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(folder).second) continue;
    auto id = zv::platform::folder_identity(folder);
    // The insert must run first, so that each folder with an identity is recorded. A folder from
    // the search list is scanned even if listed before under another path, which keeps its place
    // in the precedence.
    if (id && !listed.insert(*id).second && subfolder_paths.contains(folder)) continue;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that is missing or unreadable is passed over.
    if (ec) continue;
    std::vector<fs::path> subfolders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path path = it->path();
      std::string file_name = path.filename().string();
      if (file_name.size() < 3 || !file_name.starts_with("zv-")) continue;
      if (!zv::platform::is_valid_utf8(file_name)) continue;
      std::error_code st_ec;
      fs::file_status st = fs::status(path, st_ec);  // links followed
      if (st_ec) continue;
      if (fs::is_directory(st)) {
        subfolders.push_back(path);
        subfolder_paths.insert(path);
        continue;
      }
      if (!zv::platform::is_executable_file(path)) continue;
      // Names are in lower case, so zv-Foo and zv-foo share one entry and the one met last stays.
      if (auto name = module_name_of(file_name)) found[*name] = path;
    }
    // Subfolders are scanned next, before the folders already waiting.
    stack.insert(stack.end(), subfolders.begin(), subfolders.end());
  }
  return found;
}

std::map<std::string, std::vector<std::string>> module_argument_table(const UserConfig& config) {
  std::map<std::string, std::vector<std::string>> table;
  for (const auto& [name, text] : config.module_args) {
    // An empty text makes no entry at all, unlike one that cannot be split.
    if (!text.empty()) table[name] = split_or_warn(name, text);
  }
  for (const auto& entry : config.autostart.modules) {
    const auto* full = std::get_if<ModuleEntryFull>(&entry);
    // Runs after module_args so that it overwrites; a full entry with empty args leaves the
    // earlier list in place.
    if (full && !full->args.empty()) table[full->name] = split_or_warn(full->name, full->args);
  }
  return table;
}

}  // namespace zv::desktop
