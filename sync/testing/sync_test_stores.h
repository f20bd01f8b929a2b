// Two in-memory stores for the bucket sync's tests, and an access method that stops accepting
// writes after a given number, to stand for a pass that is killed halfway.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datastore/datastore.h"
#include "models/testing/builders.h"
#include "sync/datastore_access.h"
#include "sync/sync_error.h"
#include "sync/testing/test_support.h"

namespace zv::sync::testing {

using models::testing::event_at;

struct MemoryStore {
  datastore::Datastore store =
      datastore::Datastore::new_with_method(datastore::DatastoreMethod::Memory(), false).value();
  DatastoreAccess access{store};

  ~MemoryStore() { (void)store.close(); }

  void add_bucket(const std::string& id, const std::string& hostname = "h") {
    auto b = make_bucket(id);
    b.hostname = hostname;
    ASSERT_TRUE(store.create_bucket(b).has_value());
  }
  void add(const std::string& id, const std::vector<models::Event>& events) {
    ASSERT_TRUE(store.insert_events(id, events).has_value());
  }
  // Every event without its id, oldest first.
  std::vector<std::string> events(const std::string& id) const {
    auto all = store.get_events_unclipped(id, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(all.has_value());
    std::vector<std::string> texts;
    if (!all) return texts;
    for (auto it = all->rbegin(); it != all->rend(); ++it) {
      models::Event e = *it;
      e.id.reset();
      texts.push_back(models::event_debug_text(e));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  }
  int64_t count(const std::string& id) const { return *store.get_event_count(id, {}, {}); }
};

// Forwards to `inner`; writes fail once `writes_left` reaches 0.
class FailingAccess final : public AccessMethod {
 public:
  FailingAccess(const AccessMethod& inner, int writes_left) : inner_(inner), left_(writes_left) {}
  std::string fmt() const override { return inner_.fmt(); }
  std::expected<models::BucketMap, SyncError> get_buckets() const override {
    return inner_.get_buckets();
  }
  std::expected<models::Bucket, datastore::DatastoreError> get_bucket(
      const std::string& id) const override {
    return inner_.get_bucket(id);
  }
  std::expected<void, datastore::DatastoreError> create_bucket(
      const models::Bucket& b) const override {
    return inner_.create_bucket(b);
  }
  std::expected<std::vector<models::Event>, SyncError> get_events(
      const std::string& id, std::optional<models::DateTime> start,
      std::optional<models::DateTime> end, std::optional<std::uint64_t> limit) const override {
    return inner_.get_events(id, start, end, limit);
  }
  std::expected<void, SyncError> insert_events(const std::string& id,
                                               std::vector<models::Event> events) const override {
    if (!take()) return std::unexpected(std::string("killed"));
    return inner_.insert_events(id, std::move(events));
  }
  std::expected<std::int64_t, SyncError> get_event_count(const std::string& id) const override {
    return inner_.get_event_count(id);
  }
  std::expected<void, SyncError> heartbeat(const std::string& id, models::Event e,
                                           double pulse) const override {
    if (!take()) return std::unexpected(std::string("killed"));
    return inner_.heartbeat(id, std::move(e), pulse);
  }
  std::expected<void, SyncError> delete_events(const std::string& id,
                                               std::vector<std::int64_t> ids) const override {
    if (!take()) return std::unexpected(std::string("killed"));
    return inner_.delete_events(id, std::move(ids));
  }

 private:
  bool take() const { return left_-- > 0; }
  const AccessMethod& inner_;
  mutable int left_;
};

}  // namespace zv::sync::testing
