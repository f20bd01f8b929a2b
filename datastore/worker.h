// The event store's worker thread.
//
// One worker per open database: it alone owns the SQLite connection and the DatastoreInstance.
// It opens and prepares the database, loads the privacy filters, optionally runs the legacy
// import, then serves the requests of its channel one at a time in arrival order. It keeps one
// transaction open across requests and commits it after a reply when more than 15 seconds have
// passed since the transaction began, when more than 100 events are uncommitted, after a request
// that changed buckets, on ForceCommit or Close (whose replies wait for the commit), or when the
// channel closes. There is no timer: the policy is checked only after a served request.
//
// A write answered before its commit must not be lost to a full disk. So a write is answered
// early only while the database's file system has room for the open transaction (1 MiB more than
// four times the bytes it wrote); otherwise, and after any commit that failed, each write is
// answered once its own commit is known. Batching comes back after ten such commits in a row
// that succeeded with at least 4 MiB free.
//
// Ordinary errors are replies; only a failure to open or prepare the database ends the worker
// early, and then every handle sees the channel-gone texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "datastore/datastore.h"
#include "datastore/sqlite.h"

namespace zv::datastore {

struct WorkerOptions {
  // Monotonic time that measures the age of the open transaction; the steady clock when empty.
  std::function<std::chrono::nanoseconds()> clock;
  // The pause before a failed BEGIN is tried again; a real sleep when empty.
  std::function<void(std::chrono::nanoseconds)> sleep;
  // Runs on the worker thread once the database is prepared, before the privacy filters are
  // loaded and before any transaction. A seam for tests that need to shape the connection; empty
  // in the programs.
  std::function<void(SqliteConnection&)> on_open;
  // The bytes still free on the file system of the database; for a file store the system's
  // figure when empty. In-memory and read-only stores check no space.
  std::function<std::optional<std::uint64_t>()> free_bytes;
};

// Starts the worker thread on `method` and returns its handle at once. The thread is detached;
// it ends after Close or when the last handle is gone. A thread the system cannot start is
// `InternalError` "failed to spawn thread", and no worker runs.
std::expected<Datastore, DatastoreError> spawn_worker(DatastoreMethod method, bool legacy_import,
                                                      WorkerOptions options);

// Opens `path` read-only through read_only_uri. The file is treated as untrusted: defensive mode
// on, schema-defined functions untrusted, extension loading off.
std::expected<SqliteConnection, SqliteError> open_read_only_connection(const std::string& path);

}  // namespace zv::datastore
