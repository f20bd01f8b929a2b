// The product folder of a profile inside each base folder, shared by all programs: "zorvek" for
// the default profile, "zorvek-<profile>" for any other. Installations made under the older testing
// arrangement keep their files: for the profile "testing" the legacy layout applies while no
// "zorvek-testing" folder exists in any base and the "zorvek" folder of some base holds a
// testing-marked file (directly or one folder down); the testing profile then uses "zorvek".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::platform {

// The three base folders the legacy rule looks at, in its order; a missing one is skipped.
struct BaseFolders {
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> data;
  std::optional<std::filesystem::path> cache;
};

// The bases of this user (the known folders of folders.h).
BaseFolders user_base_folders();

// True when the folder holds (directly) a plain file whose lower-cased name carries a testing
// marker.
bool has_testing_files(const std::filesystem::path& folder);

bool uses_legacy_testing_layout(std::string_view profile, const BaseFolders& bases);

// "zorvek" or "zorvek-<profile>", by the rules above.
std::string profile_folder_name(std::string_view profile, const BaseFolders& bases);

}  // namespace zv::platform
