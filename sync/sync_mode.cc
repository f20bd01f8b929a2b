/*
 * Turns a sync direction into its word and back; parsing compares against the printed words, so
 * both share one spelling.
 */
#include "sync/sync_mode.h"

namespace zv::sync {

std::string_view sync_mode_text(SyncMode mode) {
  switch (mode) {
    case SyncMode::Push:
      return "push";
    case SyncMode::Pull:
      return "pull";
    case SyncMode::Both:
      return "both";
  }
  // Reached only by a value outside the enumerators.
  return "both";
}

std::optional<SyncMode> sync_mode_from_text(std::string_view text) {
  for (SyncMode mode : {SyncMode::Push, SyncMode::Pull, SyncMode::Both}) {
    if (text == sync_mode_text(mode)) return mode;
  }
  return std::nullopt;
}

}  // namespace zv::sync
