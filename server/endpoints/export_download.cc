/*
 * Has the store write an export into a nameless temporary file and serves that file as a download.
 * export_to_file opens the file, lends the store a stream on it, then flushes, measures and hands
 * it on; to_response wraps it in a FileBody that reads by offset. When the caller passes a
 * client_gone flag, the store writes through a second stream on the same descriptor, whose write
 * callback fails once the flag is set.
 */
#include "server/endpoints/export_download.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "models/json.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/temp_files.h"

namespace zv::server::endpoints {
namespace {

auto log() { return platform::logger("zv_server::endpoints::util"); }

// A file body read at offsets, so that reads at any offset need no shared position.
class FileBody : public http::BodySource {
 public:
  FileBody(datastore::ExportFile file, size_t size) : file_(std::move(file)), size_(size) {}
  size_t size() const override { return size_; }
  size_t read(size_t offset, char* out, size_t len) override {
    // This check must come first, or the subtraction below would wrap around. With size 10, offset
    // 8 and len 4, two bytes are read; a failed read counts as 0 bytes.
    if (offset >= size_) return 0;
    len = std::min(len, size_ - offset);
    return platform::read_at(fileno(file_.get()), offset, out, len).value_or(0);
  }

 private:
  datastore::ExportFile file_;
  size_t size_;
};

// The store's side of an export file for a client that may go away: writes go to the file until
// the client is gone, then fail, which ends the export.
struct GuardedWrites {
  // Borrowed: the ExportFile opened on this descriptor closes it, not the guard.
  int fd;
  std::shared_ptr<const std::atomic<bool>> client_gone;
};

ssize_t guarded_write(void* cookie, const char* data, size_t size) {
  auto* guard = static_cast<GuardedWrites*>(cookie);
  // Relaxed order is enough because the flag guards no other data; seeing it late only lets
  // another write through.
  if (guard->client_gone->load(std::memory_order_relaxed)) {
    errno = ECONNABORTED;
    return -1;
  }
  if (auto written = platform::write_all(guard->fd, std::string_view(data, size)); !written) {
    errno = written.error().value();
    return -1;
  }
  return static_cast<ssize_t>(size);
}

int guarded_close(void* cookie) {
  // Frees the cookie but leaves the descriptor open, since the finished export is still read
  // through it.
  delete static_cast<GuardedWrites*>(cookie);
  return 0;
}

// The detail goes to the log only; the client gets a fixed message.
HttpErrorJson prepare_failed(const std::string& detail) {
  log()->error("Failed to prepare export file: {}", detail);
  return {500, "Failed to prepare export file"};
}

}  // namespace

std::string export_disposition(const std::optional<std::string>& bucket_id) {
  if (!bucket_id) return "attachment; filename=zv-buckets-export.json";
  std::string id = *bucket_id;
  for (char& c : id) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fall below 0x20, so
    // non-ASCII ids would be mangled. With the cast only control characters change: "a\r\nb"
    // becomes "a__b".
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '_';
  }
  return "attachment; filename=zv-bucket-export_" + id + ".json";
}

std::expected<BucketsExportDownload, HttpErrorJson> export_to_file(
    const datastore::Datastore& datastore, std::optional<std::string> bucket_id,
    std::shared_ptr<const std::atomic<bool>> client_gone) {
  // The file has no name: it is private to the process and vanishes when closed.
  auto opened = platform::open_nameless_temp_file("zv-export-");
  if (!opened) return std::unexpected(prepare_failed(opened.error().message()));
  int fd = *opened;
  std::FILE* raw = ::fdopen(fd, "w+b");
  if (raw == nullptr) {
    // errno is saved before the close can overwrite it. A failed fdopen does not take over the
    // descriptor, so it must be closed here.
    int err = errno;
    platform::close_file(fd);
    return std::unexpected(prepare_failed(std::strerror(err)));
  }
  datastore::ExportFile file(raw);
  datastore::ExportFile guarded;
  if (client_gone) {
    auto* cookie = new GuardedWrites{fd, client_gone};
    guarded.reset(::fopencookie(cookie, "w", {nullptr, guarded_write, nullptr, guarded_close}));
    if (!guarded) {
      delete cookie;
      return std::unexpected(prepare_failed(std::strerror(errno)));
    }
  }
  // Only the chosen stream is moved. With a guard, `file` stays here and remains non-null, which
  // is how the code below knows which stream came back.
  auto exported = datastore.export_buckets(std::move(bucket_id),
                                           guarded ? std::move(guarded) : std::move(file));
  if (!exported) return std::unexpected(datastore_error_to_http(std::move(exported.error())));
  datastore::ExportFile back = std::move(exported->file);
  if (back && file) {
    // The store wrote through the guard: its writes are flushed into the file itself.
    if (std::fflush(back.get()) != 0) {
      return std::unexpected(prepare_failed("the export file could not be completed"));
    }
    // Replacing the guard stream leaves the descriptor open, so the file that `file` owns holds
    // the whole export.
    back = std::move(file);
  }
  // The size is taken from the descriptor, so bytes still in the stream's buffer would be missing
  // from it and the download would be cut short.
  if (!back || std::fflush(back.get()) != 0) {
    return std::unexpected(prepare_failed("the export file was not handed back"));
  }
  auto size = platform::open_file_size(fileno(back.get()));
  if (!size) return std::unexpected(prepare_failed(size.error().message()));
  if (std::fseek(back.get(), 0, SEEK_SET) != 0) {
    return std::unexpected(prepare_failed(std::strerror(errno)));
  }
  return BucketsExportDownload{export_disposition(exported->name_hint), std::move(back),
                               static_cast<size_t>(*size)};
}

http::Response to_response(BucketsExportDownload download) {
  http::Response r;
  r.status = 200;
  r.set_header("Content-Disposition", std::move(download.disposition));
  r.set_header("Content-Type", "application/json");
  // The response shares ownership of the body, so the temporary file lives until the last holder
  // lets go of it.
  r.source = std::make_shared<FileBody>(std::move(download.file), download.size);
  return r;
}

}  // namespace zv::server::endpoints
