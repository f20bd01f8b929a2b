// The key-value settings table.
#include <gtest/gtest.h>

#include <set>

#include "datastore/datastore_instance.h"
#include "datastore/testing/sql_test_support.h"

namespace zv::datastore {
namespace {

using testing::LogCapture;
using testing::Store;

// Writing a key twice must leave one row, with the newer value and the newer time.
TEST(SettingsTest, ValuesAreStoredReplacedAndReadBack) {
  Store s;
  EXPECT_EQ(s.instance.get_value(s.conn, "settings.theme").error(),
            DatastoreError::no_such_key("settings.theme"));
  ASSERT_TRUE(s.instance.insert_value(s.conn, "settings.theme", "\"dark\""));
  // With the first write's time wiped to 0, the check below can pass only if the second write
  // stamped the row itself.
  ASSERT_TRUE(s.conn.execute("UPDATE key_value SET last_modified = 0"));
  ASSERT_TRUE(s.instance.insert_value(s.conn, "settings.theme", "\"light\""));
  EXPECT_EQ(s.instance.get_value(s.conn, "settings.theme").value(), "\"light\"");
  auto stmt = s.conn.prepare("SELECT count(*), max(last_modified) FROM key_value");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->get_int64(0).value(), 1);
  // A fresh whole-second time of the second write.
  int64_t now = models::datetime_unix_floor(models::datetime_now(), 1'000'000'000).value();
  // A minute of slack allows for a slow run. `now` is read after the write, so the stored time is
  // not expected to be later.
  EXPECT_GE(stmt->get_int64(1).value(), now - 60);
  EXPECT_LE(stmt->get_int64(1).value(), now);
}

// The row exists, so `no_such_key` would be wrong here; the NULL fails to read as text instead.
TEST(SettingsTest, NullValueIsAReadFailureNotAMissingKey) {
  Store s;
  ASSERT_TRUE(s.conn.execute("INSERT INTO key_value VALUES ('settings.null', NULL, 0)"));
  EXPECT_EQ(s.instance.get_value(s.conn, "settings.null").error(),
            DatastoreError::internal_error("Get value query failed for key settings.null"));
}

// LIKE ignores ASCII case, so `settings.%` also matches Settings.upper and SETTINGS.loud; the
// check in `get_values` drops both. The same check keeps other.x out, even for a pattern that asks
// for it.
TEST(SettingsTest, PatternsMatchOnlyKeysThatReallyBeginWithSettings) {
  Store s;
  for (const char* key : {"settings.a", "settings.b_c", "settings.50%", "Settings.upper",
                          "SETTINGS.loud", "other.x", "settingsXa"}) {
    ASSERT_TRUE(s.instance.insert_value(s.conn, key, "1"));
  }
  struct Case {
    std::string pattern;
    std::set<std::string> keys;
  };
  // The underscore stands for exactly one character, so `settings._` leaves settings.b_c and
  // settings.50% out. The dot is no wildcard, so settingsXa does not match `settings.%`; the bare
  // % does match it, and the check of the key's beginning removes it.
  const Case cases[] = {
      {"settings.%", {"settings.a", "settings.b_c", "settings.50%"}},
      {"settings._", {"settings.a"}},
      {"settings.b%", {"settings.b_c"}},
      {"%", {"settings.a", "settings.b_c", "settings.50%"}},
      {"other.%", {}},
  };
  for (const Case& c : cases) {
    auto values = s.instance.get_values(s.conn, c.pattern);
    ASSERT_TRUE(values);
    std::set<std::string> keys;
    for (const auto& [key, value] : *values) keys.insert(key);
    EXPECT_EQ(keys, c.keys) << c.pattern;
  }
}

// A NULL and a blob both fail to read as text. Neither may turn the call into an error or hide the
// good setting stored beside them.
TEST(SettingsTest, UnreadableRowsAreSkippedWithAWarning) {
  Store s;
  EXPECT_TRUE(s.instance.get_values(s.conn, "settings.%").value().empty());
  ASSERT_TRUE(s.instance.insert_value(s.conn, "settings.good", "\"yes\""));
  ASSERT_TRUE(s.conn.execute("INSERT INTO key_value VALUES ('settings.null', NULL, 0)"));
  ASSERT_TRUE(s.conn.execute("INSERT INTO key_value VALUES ('settings.blob', X'00', 0)"));
  LogCapture logs;
  auto values = s.instance.get_values(s.conn, "settings.%");
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (KeyValues{{"settings.good", "\"yes\""}}));
  EXPECT_TRUE(logs.contains("[warning] [zv_datastore::datastore] Skipping a setting"));
}

// The insert can be prepared on a read-only connection and fails when it runs, so the error has
// the text of a failed insert and not of a failed prepare.
TEST(SettingsTest, AFailedWriteIsAnErrorForTheCaller) {
  Store s;
  // A read-only second connection cannot write: the failure comes back as a value.
  auto reader = SqliteConnection::open(s.dir.file("sqlite.db"), SqliteConnection::kOpenReadOnly);
  ASSERT_TRUE(reader);
  // With migrations off the version is only checked, which a read-only connection allows.
  auto instance = DatastoreInstance::create(*reader, false);
  ASSERT_TRUE(instance);
  auto written = instance->insert_value(*reader, "settings.x", "1");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, DatastoreErrorKind::InternalError);
  EXPECT_TRUE(written.error().text().starts_with("Failed to insert key-value pair: settings.x: "))
      << written.error().text();
}

}  // namespace
}  // namespace zv::datastore
