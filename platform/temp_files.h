// Private temporary files and folders under the system's temporary folder ($TMPDIR, else /tmp):
// each gets a fresh unique name starting with `prefix` and is readable by this user only.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zv::platform {

// A new empty folder (mode 0700). The caller removes it.
std::expected<std::filesystem::path, std::error_code> make_private_temp_dir(
    std::string_view prefix);

// A new empty file (mode 0600), closed. The caller removes it.
std::expected<std::filesystem::path, std::error_code> make_private_temp_file(
    std::string_view prefix);

// An open descriptor (read and write) of a new file that has no name: it vanishes when closed.
std::expected<int, std::error_code> open_nameless_temp_file(std::string_view prefix);

}  // namespace zv::platform
