// The access method over another device's database file, which that device or a file-sync tool
// may write while this one reads it. The file is opened read-only and immutable, so nothing is
// locked or written and nobody is held up; but the engine then sees no write that another process
// makes. This adapter sees them: after every read of events, counts or buckets it compares the
// file with its identity at open (platform::FileIdentity), and a read after which the file is not
// as it was opened fails, however it ended, and is told apart (changed_while_read) from a read
// that met a damaged file. Every failure of such a read names the file. Writes are never made to a
// peer's file; they go to the store as the database access method makes them (and fail there).
#pragma once

#include "sync/datastore_access.h"
#include "sync/list_conversions.h"
#include "sync/sync_databases.h"

namespace zv::sync {

class PeerFileAccess final : public DatastoreAccess {
 public:
  // `peer` must outlive this adapter; read_again() replaces its store and identity.
  explicit PeerFileAccess(OpenedPeer& peer, PeerQuiet wait = {})
      : DatastoreAccess(peer.store), peer_(peer), wait_(wait) {}

  bool changed_while_read() const override { return changed_; }
  // Opens the file again (open_peer_datastore) and reads from that store from now on; false, with
  // the old store kept, when that does not give an open store.
  bool read_again() const override;

  // "{path} changed while it was read (its device or a file-sync tool is writing it)".
  std::string changed_text() const;

 protected:
  // The change when the file is not as it was opened; else the read's failure with the file.
  std::optional<SyncError> read_outcome(std::optional<SyncError> failure) const override;

 private:
  OpenedPeer& peer_;
  PeerQuiet wait_;
  mutable bool changed_ = false;
};

}  // namespace zv::sync
