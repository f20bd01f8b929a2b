/*
 * Judges each read by comparing the file's present identity with the one stored at open, and
 * reopens the file on request.
 */
#include "sync/peer_file.h"

#include <utility>

#include "sync/paths.h"

namespace zv::sync {

std::string PeerFileAccess::changed_text() const {
  return path_text(peer_.remote.path) +
         " changed while it was read (its device or a file-sync tool is writing it)";
}

std::optional<SyncError> PeerFileAccess::read_outcome(std::optional<SyncError> failure) const {
  // Once seen, a change sticks until read_again() succeeds. A file whose identity cannot be read
  // counts as changed.
  if (!changed_) {
    auto now = platform::file_identity(peer_.remote.path);
    changed_ = !now || *now != peer_.identity;
  }
  if (changed_) return SyncError(changed_text());
  if (failure)
    return SyncError("Could not read " + path_text(peer_.remote.path) + ": " + failure->text());
  return std::nullopt;
}

bool PeerFileAccess::read_again() const {
  PeerOpenResult opened = open_peer_datastore(peer_.remote.path, wait_);
  auto* ok = std::get_if<PeerOpened>(&opened);
  if (!ok) return false;
  (void)peer_.store.close();
  // Store and identity are replaced together; with the old identity, the next read would report a
  // change again.
  peer_.store = std::move(ok->store);
  peer_.identity = ok->identity;
  changed_ = false;
  return true;
}

}  // namespace zv::sync
