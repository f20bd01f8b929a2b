// Finding module programs: executable files whose names begin with "zv-", in the folders of PATH
// and the configured discovery paths and in their "zv-" subfolders. A module's name is its file
// name in lower case.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/config/user_config.h"

namespace zv::desktop {

// The folders to scan, in stack order (the last one is scanned first): the PATH folders, with
// each configured path put in front unless PATH has it already. A configured path that cannot be
// used (relative, or holding the ":" separator) is skipped with a warning.
std::vector<std::filesystem::path> module_search_list(std::string_view path_variable,
                                                      const std::vector<std::string>& configured);

// Module name to program path. A folder scanned later wins over one scanned earlier.
std::map<std::string, std::filesystem::path> discover_modules(
    const std::vector<std::filesystem::path>& search_list);

// The module name of a file name, or nothing when the file is no module program.
std::optional<std::string> module_name_of(std::string_view file_name);

// Module name to argument list, from module_args and the Full entries of autostart.modules (which
// win). A text that cannot be split warns and gives an empty list.
std::map<std::string, std::vector<std::string>> module_argument_table(const UserConfig& config);

}  // namespace zv::desktop
