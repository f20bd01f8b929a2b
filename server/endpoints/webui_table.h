// The dashboard files embedded at build time, one entry per file under webui/, ordered by path in
// byte order (a path that is a prefix of another comes first). Fixed for the program's life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zv::server::endpoints {

struct EmbeddedFile {
  std::string_view path;  // relative to webui/, "/" between folders
  const unsigned char* data;
  std::size_t size;
  // Recorded with each file; nothing in the server reads them.
  std::optional<std::int64_t> modified;  // seconds since 1970-01-01 UTC
  std::optional<std::int64_t> created;
  std::string_view sha256;  // hexadecimal
};

std::span<const EmbeddedFile> embedded_files();

}  // namespace zv::server::endpoints
