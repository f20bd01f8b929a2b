#include "datastore/worker.h"

#include <thread>

namespace zv::datastore {

Datastore spawn_worker(DatastoreMethod method, bool legacy_import, WorkerOptions options) {
  auto [sender, receiver] = make_channel<RequestMessage>();
  std::thread([receiver = std::move(receiver), method = std::move(method), legacy_import,
               options = std::move(options)]() mutable {
    while (auto message = receiver.recv()) {
      message->second.send(std::unexpected(DatastoreError::internal_error("not ready")));
    }
  }).detach();
  return Datastore(std::move(sender));
}

}  // namespace zv::datastore
