// Two in-memory stores for the bucket sync's tests, and access methods that forward to another:
// HookedAccess runs a hook before each write and each read of events, and FailingAccess stops
// accepting writes after a given number, to stand for a pass that is killed halfway.
#pragma once

#include <gtest/gtest.h>

#include <functional>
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

// Owns a store together with the access method under test. The store is declared first because the
// access is built from it, and members are destroyed in reverse, so the store also goes last.
struct MemoryStore {
  datastore::Datastore store =
      datastore::Datastore::new_with_method(datastore::DatastoreMethod::Memory(), false).value();
  DatastoreAccess access{store};

  ~MemoryStore() { (void)store.close(); }

  void add_bucket(const std::string& id, const std::string& hostname = "h") {
    // The ASSERT macros below leave only this helper when they fail; the calling test goes on with
    // a failure recorded.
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
    // The failure is already recorded above; returning here avoids reading a result that is not
    // there.
    if (!all) return texts;
    for (auto it = all->rbegin(); it != all->rend(); ++it) {
      models::Event e = *it;
      // Ids belong to the store that holds the event, so they are dropped to let the contents of
      // two stores be compared.
      e.id.reset();
      texts.push_back(models::event_debug_text(e));
    }
    // Sorting by text gives equal lists for equal contents, whatever order the store returned them
    // in. Duplicates stay, so an event copied twice still shows.
    std::sort(texts.begin(), texts.end());
    return texts;
  }
  int64_t count(const std::string& id) const { return *store.get_event_count(id, {}, {}); }
};

// Forwards to `inner`; before each write it asks `before_write`, and the write fails ("killed")
// when that says no. `before_read`, when given, runs before each read of events.
class HookedAccess : public AccessMethod {
 public:
  // Keeps a reference to `inner`, which must outlive this object. `before_write` is called without
  // a check and so must hold a function, while an empty `before_read` is skipped.
  HookedAccess(const AccessMethod& inner, std::function<bool()> before_write,
               std::function<void()> before_read = {})
      : inner_(inner),
        before_write_(std::move(before_write)),
        before_read_(std::move(before_read)) {}
  std::string fmt() const override { return inner_.fmt(); }
  std::expected<models::BucketMap, SyncError> get_buckets() const override {
    return inner_.get_buckets();
  }
  std::expected<models::Bucket, datastore::DatastoreError> get_bucket(
      const std::string& id) const override {
    return inner_.get_bucket(id);
  }
  // Creating a bucket does not ask `before_write`, so it goes through even when writes are refused
  // and uses up none of the writes a FailingAccess has left.
  std::expected<void, datastore::DatastoreError> create_bucket(
      const models::Bucket& b) const override {
    return inner_.create_bucket(b);
  }
  std::expected<std::vector<models::Event>, SyncError> get_events(
      const std::string& id, std::optional<models::DateTime> start,
      std::optional<models::DateTime> end, std::optional<std::uint64_t> limit) const override {
    // Runs before the inner call, so a test can change the store at the last moment and see how
    // the sync copes with events that moved under it.
    if (before_read_) before_read_();
    return inner_.get_events(id, start, end, limit);
  }
  std::expected<std::optional<std::vector<models::Event>>, SyncError> get_event_times(
      const std::string& id, std::optional<models::DateTime> start,
      std::optional<models::DateTime> end, std::optional<std::uint64_t> limit) const override {
    if (before_read_) before_read_();
    return inner_.get_event_times(id, start, end, limit);
  }
  std::expected<void, SyncError> insert_events(const std::string& id,
                                               std::vector<models::Event> events) const override {
    // Refused before `inner` is reached, so the store keeps exactly what earlier writes left. A
    // whole batch counts as one write, whatever its size.
    if (!before_write_()) return std::unexpected(std::string("killed"));
    return inner_.insert_events(id, std::move(events));
  }
  // Counting does not run `before_read`; that hook belongs to the two calls that return events or
  // their times.
  std::expected<std::int64_t, SyncError> get_event_count(const std::string& id) const override {
    return inner_.get_event_count(id);
  }
  std::expected<void, SyncError> heartbeat(const std::string& id, models::Event e,
                                           double pulse) const override {
    if (!before_write_()) return std::unexpected(std::string("killed"));
    return inner_.heartbeat(id, std::move(e), pulse);
  }
  std::expected<void, SyncError> delete_events(const std::string& id,
                                               std::vector<std::int64_t> ids) const override {
    if (!before_write_()) return std::unexpected(std::string("killed"));
    return inner_.delete_events(id, std::move(ids));
  }
  std::expected<void, SyncError> check_event_indexes(
      const std::string& id, std::optional<models::DateTime> from) const override {
    return inner_.check_event_indexes(id, from);
  }
  bool changed_while_read() const override { return inner_.changed_while_read(); }
  bool read_again() const override { return inner_.read_again(); }

 private:
  const AccessMethod& inner_;
  std::function<bool()> before_write_;
  std::function<void()> before_read_;
};

// Forwards to `inner`; writes fail once `writes_left` reaches 0.
class FailingAccess final : public HookedAccess {
 public:
  // The lambda reads `left_` through `this`, though the base is built before `left_` is set; this
  // works because it is first called on a write, after construction. With 2 writes left the test
  // sees 2, 1 and then 0, so the third write fails, as do those after it. A copy of this object
  // would still count down the original's `left_`.
  FailingAccess(const AccessMethod& inner, int writes_left)
      : HookedAccess(inner, [this] { return left_-- > 0; }), left_(writes_left) {}

 private:
  int left_;
};

}  // namespace zv::sync::testing
