// The export download: export_to_file lets the store write an export document into a private
// temporary file (unlinked at once, so closing it removes it); BucketsExportDownload sends that
// file as an attachment, read piece by piece while it is sent, never held whole in memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "datastore/datastore.h"
#include "http/response.h"
#include "server/endpoints/error_answers.h"

namespace zv::server::endpoints {

struct BucketsExportDownload {
  std::string disposition;
  datastore::ExportFile file;
  size_t size = 0;
};

// The Content-Disposition of an export named after `bucket_id` (or the full export's name), with
// control characters replaced so that no id can end the header.
std::string export_disposition(const std::optional<std::string>& bucket_id);

// With `client_gone`, the store's writing stops at its next write once the flag is set (the
// client that asked for the download has gone away) and the export fails.
std::expected<BucketsExportDownload, HttpErrorJson> export_to_file(
    const datastore::Datastore& datastore, std::optional<std::string> bucket_id,
    std::shared_ptr<const std::atomic<bool>> client_gone = nullptr);

http::Response to_response(BucketsExportDownload download);

}  // namespace zv::server::endpoints
