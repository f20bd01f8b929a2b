/*
 * Runs the connection and statement wrapper against the real SQLite engine, so the expectations
 * cover the engine's behaviour as well as the wrapper's. No test shares a database with another:
 * those that need a path on disk make a TempDir, the rest use ":memory:". Results are
 * std::expected values, so ASSERT_TRUE stops a test before a failed one is dereferenced, while
 * value() on a failure throws and fails the test.
 */
#include "datastore/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "datastore/testing/sql_test_support.h"

namespace zv::datastore {
namespace {

using testing::open_file;
using testing::TempDir;

TEST(SqliteTest, ForeignKeysAreEnforcedOnEveryConnection) {
  // Declared before the connections, so it is destroyed after them and the database files are
  // closed first.
  TempDir dir;
  SqliteConnection conn = open_file(dir.file("fk.db"));
  ASSERT_TRUE(
      conn.execute_batch("CREATE TABLE p (id INTEGER PRIMARY KEY);"
                         "CREATE TABLE c (pid INTEGER NOT NULL REFERENCES p(id));"));
  EXPECT_EQ(conn.pragma_int("foreign_keys").value(), 1);
  // Table p is empty, so 42 has no parent row and the insert must fail.
  auto orphan = conn.execute("INSERT INTO c VALUES (42)");
  ASSERT_FALSE(orphan.has_value());
  EXPECT_TRUE(orphan.error().is_constraint_violation());

  // SQLite keeps foreign_keys per connection and not in the file, so the first connection's
  // setting cannot carry over to this one.
  SqliteConnection second = open_file(dir.file("fk.db"));
  EXPECT_EQ(second.pragma_int("foreign_keys").value(), 1);
}

TEST(SqliteTest, CachedStatementsAreReusedAndNeverSharedWhileInUse) {
  auto conn = SqliteConnection::open(
      ":memory:", SqliteConnection::kOpenReadWrite | SqliteConnection::kOpenCreate);
  ASSERT_TRUE(conn);
  sqlite3_stmt* first_handle = nullptr;
  sqlite3_stmt* nested_handle = nullptr;
  {
    // The inner scope ends the use of both statements before the text is asked for again below.
    auto first = conn->prepare_cached("SELECT ?1");
    ASSERT_TRUE(first);
    first_handle = first->handle();
    // If this statement is the one handed out again, a leftover 7 would make the column Integer
    // instead of Null.
    ASSERT_TRUE(first->bind(1, int64_t{7}));
    // The same text while the first is in use is a separate statement.
    auto nested = conn->prepare_cached("SELECT ?1");
    ASSERT_TRUE(nested);
    nested_handle = nested->handle();
    // Two owners of one handle would overwrite each other's bindings and move each other's rows.
    EXPECT_NE(nested_handle, first_handle);
  }
  auto again = conn->prepare_cached("SELECT ?1");
  ASSERT_TRUE(again);
  // Prepared once: the cache hands back one of the two statements made above.
  EXPECT_TRUE(again->handle() == first_handle || again->handle() == nested_handle);
  // A statement back from the cache has no bindings left.
  ASSERT_TRUE(again->step().value());
  // SQLite reads a parameter that was never bound, or was cleared, as NULL.
  EXPECT_EQ(again->column_type(0), SqliteType::Null);
}

TEST(SqliteTest, TypedReadersRefuseOtherStorageClasses) {
  auto conn = SqliteConnection::open(":memory:", SqliteConnection::kOpenReadWrite);
  ASSERT_TRUE(conn);
  // Columns count from 0, unlike parameters, which count from 1.
  auto stmt = conn->prepare("SELECT 1, 'text', NULL, 2.5");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->get_int64(0).value(), 1);
  EXPECT_FALSE(stmt->get_int64(1).has_value());
  EXPECT_FALSE(stmt->get_text(0).has_value());
  EXPECT_EQ(stmt->get_text(1).value(), "text");
  EXPECT_FALSE(stmt->get_text(2).has_value());
  // Two layers: the outer value says the read succeeded, the empty inner one says the column was
  // NULL. The plain reader above has no way to say so and fails.
  EXPECT_FALSE(stmt->get_optional_text(2).value().has_value());
  EXPECT_FALSE(stmt->get_optional_int64(2).value().has_value());
  EXPECT_DOUBLE_EQ(stmt->get_double(3).value(), 2.5);
  EXPECT_DOUBLE_EQ(stmt->get_double(0).value(), 1.0);
  // The last column is 3. SQLite leaves reads past the end undefined, so the wrapper has to answer
  // with an error itself.
  EXPECT_FALSE(stmt->get_int64(9).has_value());
  // The message must name the class that was found. The capital T keeps the column's own lowercase
  // 'text' from matching.
  EXPECT_NE(stmt->get_int64(1).error().text().find("Text"), std::string::npos);
}

TEST(SqliteTest, TextsAreBoundNotSpliced) {
  auto conn = SqliteConnection::open(":memory:", SqliteConnection::kOpenReadWrite);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute("CREATE TABLE t (v TEXT)"));
  // Inside a quoted literal, the quote and parenthesis would end the VALUES list and the rest
  // would count as SQL.
  const std::string hostile = "x'); DROP TABLE t; --";
  auto insert = conn->prepare("INSERT INTO t VALUES (?1)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind(1, std::string_view(hostile)));
  EXPECT_EQ(insert->execute().value(), 1);
  auto read = conn->prepare("SELECT v FROM t");
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->step().value());
  EXPECT_EQ(read->get_text(0).value(), hostile);
}

TEST(SqliteTest, EmptyTextsBindAsTextNotNull) {
  auto conn = SqliteConnection::open(":memory:", SqliteConnection::kOpenReadWrite);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute("CREATE TABLE t (k INTEGER, v TEXT NOT NULL)"));
  auto insert = conn->prepare("INSERT INTO t VALUES (?1, ?2)");
  ASSERT_TRUE(insert);
  const std::string borrowed = "borrowed text";
  // The first view has a null data pointer, the second a valid pointer and length 0. SQLite binds
  // a null pointer as NULL whatever the length, which the NOT NULL column would reject.
  const std::string_view texts[] = {std::string_view(), std::string_view(""), borrowed};
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(insert->bind(1, int64_t{k}));
    ASSERT_TRUE(insert->bind(2, texts[k]));
    ASSERT_TRUE(insert->execute()) << k;
    // Keys 0 to 2 mark copied texts and 10 to 12 borrowed ones. The statement is bound again
    // without a reset() here, which SQLite accepts only on a reset statement, so the wrapper has
    // to see to that.
    ASSERT_TRUE(insert->bind(1, int64_t{10 + k}));
    ASSERT_TRUE(insert->bind_borrowed(2, texts[k]));
    ASSERT_TRUE(insert->execute()) << k;
  }
  auto read = conn->prepare("SELECT k, v FROM t ORDER BY k");
  ASSERT_TRUE(read);
  for (int64_t k : {0, 1, 2, 10, 11, 12}) {
    ASSERT_TRUE(read->step().value());
    EXPECT_EQ(read->get_int64(0).value(), k);
    EXPECT_EQ(read->get_text(1).value(), k % 10 == 2 ? borrowed : "");
  }
}

TEST(SqliteTest, OpenFailuresAreErrors) {
  TempDir dir;
  // Without the create flag a missing file is an error, not a new empty database.
  EXPECT_FALSE(SqliteConnection::open(dir.file("missing.db"), SqliteConnection::kOpenReadOnly));
  // The explicit length keeps the NUL inside the string. A C string would end there and name the
  // file "a" instead.
  EXPECT_FALSE(SqliteConnection::open(
      std::string("a\0b", 3), SqliteConnection::kOpenReadWrite | SqliteConnection::kOpenCreate));
}

TEST(SqliteTest, StatementOutlivingItsConnectionIsSafe) {
  auto conn = SqliteConnection::open(":memory:", SqliteConnection::kOpenReadWrite);
  ASSERT_TRUE(conn);
  auto stmt = conn->prepare_cached("SELECT 1");
  ASSERT_TRUE(stmt);
  // Both objects are destroyed at the end of the test, so the move must leave *stmt without the
  // handle or it would be released twice.
  SqliteStatement kept = std::move(*stmt);
  // Assigning closes the old connection while `kept` still holds its statement. No expectation
  // follows: the check is that the destructors run without a crash.
  conn = SqliteConnection::open(":memory:", SqliteConnection::kOpenReadWrite);
  // `kept` goes after its connection was closed: it is finalized, not put back.
}

TEST(SqliteTest, AutocommitAndChanges) {
  auto conn = SqliteConnection::open(":memory:", SqliteConnection::kOpenReadWrite);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute("CREATE TABLE t (v INTEGER)"));
  EXPECT_TRUE(conn->is_autocommit());
  ASSERT_TRUE(conn->execute("BEGIN IMMEDIATE"));
  EXPECT_FALSE(conn->is_autocommit());
  ASSERT_TRUE(conn->execute("INSERT INTO t VALUES (1), (2)"));
  EXPECT_EQ(conn->changes(), 2);
  // v is no primary key, so the rows get the automatic rowids 1 and 2 in the empty table.
  EXPECT_EQ(conn->last_insert_rowid(), 2);
  ASSERT_TRUE(conn->execute("COMMIT"));
  EXPECT_TRUE(conn->is_autocommit());
}

}  // namespace
}  // namespace zv::datastore
