// The direction of one sync pass: push copies the local buckets into this device's own database in
// the sync folder, pull imports the peers' databases, both pulls first and then pushes. The words
// "push", "pull" and "both" are the same on the command line, in the report and in log lines.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace zv::sync {

enum class SyncMode : std::uint8_t { Push = 0, Pull = 1, Both = 2 };

std::string_view sync_mode_text(SyncMode mode);
// Exactly one of the three words, case-sensitive; none otherwise.
std::optional<SyncMode> sync_mode_from_text(std::string_view text);

}  // namespace zv::sync
