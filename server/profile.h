// The process-wide profile cell: unset at start, set at most once (by load_config), read from any
// thread afterwards. A profile names the folders of one isolated instance, so before it becomes a
// part of a path it must be a plain name: ASCII letters, digits, "-" and "_" only (the empty name
// means the default folders).
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "server/server_error.h"

namespace zv::server {

// True when `profile` may become part of a folder name.
bool is_safe_profile_name(std::string_view profile);

// "Invalid profile name: " and the name in quoted form, for names that are not safe.
std::string invalid_profile_message(std::string_view profile);

// One set-once cell; the process uses one instance through set_profile/get_profile.
class ProfileCell {
 public:
  // Stores `profile` when unset; nothing when it holds the same text. Fails with the conflict
  // message when it holds another text, or with invalid_profile_message for an unsafe name.
  std::expected<void, ServerError> set(std::string_view profile);
  // The stored text, or "default" while unset.
  std::string get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> value_;
};

// The process's cell. set_profile fails with the cell's message when the cell refuses the text;
// the caller decides what that ends.
std::expected<void, ServerError> set_profile(std::string_view profile);
std::string get_profile();

}  // namespace zv::server
