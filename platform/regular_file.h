// Files read from folders that other people or programs fill (the sync folder): only a regular
// file is taken, and looking never waits. The type is checked on the opened descriptor, which is
// opened without following a final symbolic link and without blocking (a FIFO with no writer
// would otherwise hold the caller in open for good).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::platform {

// What `type` is, for a person: "symbolic link", "FIFO", "socket", "character device",
// "block device", "directory", "regular file", "file of unknown type".
std::string_view file_type_name(std::filesystem::file_type type);

// Succeeds when `path` is a regular file (itself, not through a link); else the reason, such as
// "is a FIFO, not a regular file", "is a symbolic link, not a regular file" or the system's error.
std::expected<void, std::string> check_regular_file(const std::filesystem::path& path);

// open(2) with O_NONBLOCK added, refusing a FIFO or socket found on the opened descriptor (errno
// ENXIO). Shaped as the open system call, so that the database engine can use it for every file
// it opens: nothing it opens can hold the process.
int open_never_blocking(const char* path, int flags, int mode);

}  // namespace zv::platform
