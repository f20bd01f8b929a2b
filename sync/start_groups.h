// The events of one bucket whose starts lie in a range, one start instant at a time, newest first,
// read in pages of at most `page_size` events, so that a range of any size is walked in bounded
// memory (an instant that holds more events than a page comes whole). Each group is complete: a
// page that ends inside an instant leaves that instant to the next page.
//
// The reader's next page holds only starts older than every group already taken, so the caller
// may write into the bucket at the instants it has taken while it reads on.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "models/datetime.h"
#include "models/event.h"
#include "sync/access_method.h"
#include "sync/sync_error.h"

namespace zv::sync {

class StartGroups {
 public:
  // Events with lowest <= start <= highest (no highest: no upper bound), as stored, with ids.
  StartGroups(const AccessMethod& store, std::string bucket_id, models::DateTime lowest,
              std::optional<models::DateTime> highest, std::uint64_t page_size);

  // The start of the next group; none once every group was taken.
  std::expected<std::optional<models::DateTime>, SyncError> peek();
  // The events of the next group in the store's order (longer ones after shorter ones); empty
  // when none is left. Call after peek().
  std::vector<models::Event> take();

 private:
  std::expected<void, SyncError> read_page();

  const AccessMethod& store_;
  std::string bucket_id_;
  models::DateTime lowest_;
  std::optional<models::DateTime> highest_;  // of the next page
  std::uint64_t page_size_;
  std::vector<models::Event> page_;  // newest first
  std::size_t at_ = 0;
  bool last_page_ = false;
};

}  // namespace zv::sync
