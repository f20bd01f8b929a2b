// Helpers for the SQL layer's tests: temporary database files, fresh stores, event builders and
// a log capture. Header only; used by the *_test.cc files of this folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "datastore/datastore_instance.h"
#include "datastore/sqlite.h"
#include "models/datetime.h"
#include "models/event.h"
#include "models/testing/builders.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zv::datastore::testing {

using zv::testing::TempDir;

inline SqliteConnection open_file(const std::string& path) {
  auto conn = SqliteConnection::open(
      path, SqliteConnection::kOpenReadWrite | SqliteConnection::kOpenCreate |
                SqliteConnection::kOpenUri | SqliteConnection::kOpenNoMutex);
  EXPECT_TRUE(conn.has_value()) << (conn ? "" : conn.error().text());
  // Tests need no durability; without syncs they run many times faster.
  EXPECT_TRUE(conn->execute("PRAGMA synchronous = OFF"));
  return std::move(*conn);
}

// A database file with the current schema, and its instance.
struct Store {
  TempDir dir;
  SqliteConnection conn = open_file(dir.file("sqlite.db"));
  DatastoreInstance instance = make_instance(conn);
  LastHeartbeatCache heartbeats;

  // GCC 12 with the sanitizers takes the error string of the destroyed std::expected for a
  // pointer to a non-heap object (-Wfree-nonheap-object), a false alarm.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
  static DatastoreInstance make_instance(SqliteConnection& conn) {
    auto made = DatastoreInstance::create(conn, true);
    if (!made) {
      ADD_FAILURE() << to_string(made.error());
      std::abort();
    }
    return std::move(made).value();
  }
#pragma GCC diagnostic pop

  void add_bucket(const std::string& id, const std::string& hostname = "host") {
    models::Bucket bucket = models::testing::bucket_record(id, "test", "test-client", hostname,
                                                           models::datetime_from_civil(2024, 1, 1));
    auto done = instance.create_bucket(conn, bucket);
    ASSERT_TRUE(done.has_value()) << to_string(done.error());
  }

  std::vector<models::Event> insert(const std::string& bucket_id,
                                    std::vector<models::Event> events) {
    auto stored = instance.insert_events(conn, bucket_id, std::move(events));
    EXPECT_TRUE(stored.has_value()) << (stored ? "" : to_string(stored.error()));
    return stored ? *stored : std::vector<models::Event>{};
  }
};

// 2024-01-01 at the given time of day, UTC.
inline models::DateTime at(unsigned hour, unsigned minute = 0, unsigned second = 0,
                           uint32_t nanos = 0) {
  return *models::datetime_from_civil(2024, 1, 1, hour, minute, second, nanos);
}

using models::testing::event_at;

inline models::Duration seconds(int64_t s) { return models::duration_from_secs(s); }

// Captures every log line of the process while it lives.
using zv::testing::LogCapture;

}  // namespace zv::datastore::testing
