/*
 * The first accepted name wins for the whole process, and the mutex in the cell lets set and get
 * run on different threads.
 */
#include "server/profile.h"

#include <cstdio>
#include <cstdlib>

#include "datastore/datastore_error.h"

namespace zv::server {
namespace {

// The static is made once on first use, even when several threads arrive together.
ProfileCell& process_cell() {
  static ProfileCell* cell = new ProfileCell();  // never destroyed: read until exit
  return *cell;
}

}  // namespace

bool is_safe_profile_name(std::string_view profile) {
  // An empty name passes because the loop never runs; each byte of a non-ASCII letter fails.
  for (char c : profile) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string invalid_profile_message(std::string_view profile) {
  return "Invalid profile name: " + datastore::debug_quote(profile);
}

std::expected<void, ServerError> ProfileCell::set(std::string_view profile) {
  // Checked before the stored value is looked at, so an unsafe name gets this message even when
  // the cell is already set.
  if (!is_safe_profile_name(profile)) return std::unexpected(invalid_profile_message(profile));
  std::lock_guard lock(mutex_);
  if (!value_) {
    value_ = std::string(profile);
    return {};
  }
  if (*value_ == profile) return {};
  return std::unexpected(
      "set_profile called with conflicting value: existing=" + datastore::debug_quote(*value_) +
      ", new=" + datastore::debug_quote(profile));
}

std::string ProfileCell::get() const {
  std::lock_guard lock(mutex_);
  // Only an unset cell gives "default"; after set("") this returns the empty text.
  return value_.value_or("default");
}

std::expected<void, ServerError> set_profile(std::string_view profile) {
  return process_cell().set(profile);
}

std::string get_profile() { return process_cell().get(); }

}  // namespace zv::server
