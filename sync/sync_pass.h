// One sync pass between the local server and the sync folder: first the pull (the peers'
// databases found in the folder, opened read-only, their buckets copied into the local server),
// then the push (the local server's buckets copied into this device's own staging database
// "test.db"). The caller chooses the folder, the direction and the filters and gets the pass's
// report; a pass that fails stores its report itself, with the failure among its warnings.
// Every store the pass opens is closed before it returns; a staging database that does not close
// cleanly fails the pass.
//
// A peer that cannot be opened or read is recorded with its file and the cause and the pass goes
// on with the others; the push runs whatever the pull gave, and only then does the pass fail when
// no peer could be pulled at all. A peer whose file is being written while it is read is read
// again, and otherwise left for a later pass without a failure.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "client/zv_client.h"
#include "sync/bucket_sync.h"
#include "sync/sync_error.h"
#include "sync/sync_report.h"

namespace zv::sync {

// Stores a report as the last pass's report; the sync program's report writer.
using ReportWriter = std::function<void(const SyncReport&)>;

std::expected<SyncReport, SyncError> sync_run(const client::blocking::ZvClient& client,
                                              const SyncSpec& plan, SyncMode mode,
                                              const ReportWriter& write_last_report);

}  // namespace zv::sync
