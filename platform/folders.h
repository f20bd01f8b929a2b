// The known folders of the user, mapped once for all programs. A program keeps its configuration
// under the config base, its data (databases, the device id, reports) under the data base, and
// logs, locks and caches under the cache base. On Linux these are $XDG_CONFIG_HOME, $XDG_DATA_HOME
// and $XDG_CACHE_HOME, defaulting to ~/.config, ~/.local/share and ~/.cache; a variable that is
// empty or not an absolute path is ignored. Each function answers nothing when the folder cannot be
// determined (no usable variable and no home folder). Nothing is created but by
// create_private_dirs.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/error_text.h"

namespace zv::platform {

// The home folder: $HOME when it is absolute, else the home folder of the user's account entry.
std::optional<std::filesystem::path> home_dir();

// The roaming application-data folder where programs keep configuration.
std::optional<std::filesystem::path> config_base_dir();

// The roaming application-data folder where programs keep data.
std::optional<std::filesystem::path> data_base_dir();

// The local application-data folder where programs keep logs, locks and caches.
std::optional<std::filesystem::path> cache_base_dir();

// Creates `folder` and every missing ancestor, each new one private to the user (mode 0700). The
// error names the folder that could not be made and why.
std::expected<void, PlatformError> create_private_dirs(const std::filesystem::path& folder);

}  // namespace zv::platform
