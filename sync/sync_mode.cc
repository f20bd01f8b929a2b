#include "sync/sync_mode.h"

namespace zv::sync {

std::string_view sync_mode_text(SyncMode mode) {
  switch (mode) {
    case SyncMode::kPush:
      return "push";
    case SyncMode::kPull:
      return "pull";
    case SyncMode::kBoth:
      return "both";
  }
  return "both";
}

std::optional<SyncMode> sync_mode_from_text(std::string_view text) {
  for (SyncMode mode : {SyncMode::kPush, SyncMode::kPull, SyncMode::kBoth}) {
    if (text == sync_mode_text(mode)) return mode;
  }
  return std::nullopt;
}

}  // namespace zv::sync
