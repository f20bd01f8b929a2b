// A thin RAII layer over the SQLite C API. `SqliteConnection` owns one database connection, turns
// foreign-key enforcement on when it opens, and keeps a cache of prepared statements keyed by
// their SQL text. `SqliteStatement` owns one prepared statement, or borrows one from the cache and
// gives it back (reset, bindings cleared) when it goes away. Failures are `SqliteError` values.
// A connection and its statements belong to one thread; statements must not outlive their
// connection. Values are always bound, never spliced into SQL text.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace zv::datastore {

struct SqliteError {
  int code = 0;           // primary result code (SQLITE_ERROR, SQLITE_CONSTRAINT, ...)
  int extended_code = 0;  // extended result code
  std::string message;    // the engine's description, or the wrapper's own

  // The description alone.
  const std::string& text() const { return message; }
  // A field-by-field rendering used where the system logs "the error in debug form".
  std::string debug_string() const;
  bool is_constraint_violation() const;

  static SqliteError no_rows();
};

// Column storage classes as SQLite reports them.
enum class SqliteType { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

class SqliteConnection;

class SqliteStatement {
 public:
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // Binding by position, 1-based (?1, ?2, ...). Texts are copied.
  std::expected<void, SqliteError> bind(int index, int64_t value);
  std::expected<void, SqliteError> bind(int index, double value);
  std::expected<void, SqliteError> bind(int index, std::string_view value);
  // Binds the text without a copy: `value` must stay alive and unchanged until the parameter is
  // bound again or the statement goes back to the cache (which clears its bindings).
  std::expected<void, SqliteError> bind_borrowed(int index, std::string_view value);
  std::expected<void, SqliteError> bind_null(int index);
  std::expected<void, SqliteError> bind(int index, std::optional<int64_t> value);
  int parameter_count() const;

  // One step: true when a row is ready, false when the statement is done.
  std::expected<bool, SqliteError> step();
  // Steps to the end; the number of rows changed by the statement.
  std::expected<int64_t, SqliteError> execute();
  // Puts the statement back to its start (bindings kept).
  void reset();

  // Reading the current row. The typed readers fail when the column holds another storage class
  // (an INTEGER column is never read as text and so on); the optional ones give none for NULL.
  int column_count() const;
  SqliteType column_type(int column) const;
  std::string column_name(int column) const;
  std::expected<int64_t, SqliteError> get_int64(int column) const;
  std::expected<std::optional<int64_t>, SqliteError> get_optional_int64(int column) const;
  std::expected<double, SqliteError> get_double(int column) const;  // INTEGER or REAL
  std::expected<std::string, SqliteError> get_text(int column) const;
  std::expected<std::optional<std::string>, SqliteError> get_optional_text(int column) const;
  // The text of a TEXT column without a copy; valid until the next step or reset.
  std::expected<std::string_view, SqliteError> get_text_view(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class SqliteConnection;
  struct Cache;
  SqliteStatement(sqlite3_stmt* stmt, std::shared_ptr<Cache> cache, std::string key);
  SqliteError column_type_error(int column, SqliteType wanted) const;
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<Cache> cache_;  // set when the statement came from the cache
  std::string key_;               // its SQL text, the cache key
};

class SqliteConnection {
 public:
  // SQLite open flags, as the engine defines them.
  static constexpr int kOpenReadOnly = 0x1;
  static constexpr int kOpenReadWrite = 0x2;
  static constexpr int kOpenCreate = 0x4;
  static constexpr int kOpenUri = 0x40;
  static constexpr int kOpenNoMutex = 0x8000;

  // Opens `name` (a path, ":memory:" or a URI when kOpenUri is given) and turns on foreign keys.
  static std::expected<SqliteConnection, SqliteError> open(const std::string& name, int flags);

  SqliteConnection(SqliteConnection&&) noexcept;
  SqliteConnection& operator=(SqliteConnection&&) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();

  // Runs one statement without parameters, stepping it to its end (rows are discarded).
  std::expected<void, SqliteError> execute(std::string_view sql);
  // Runs a batch of statements separated by semicolons.
  std::expected<void, SqliteError> execute_batch(std::string_view sql);
  // A statement prepared for this call only.
  std::expected<SqliteStatement, SqliteError> prepare(std::string_view sql);
  // A statement from the connection's cache, prepared once per SQL text and reused afterwards.
  std::expected<SqliteStatement, SqliteError> prepare_cached(std::string_view sql);

  int64_t last_insert_rowid() const;
  int64_t changes() const;
  // True when no transaction is open.
  bool is_autocommit() const;
  std::expected<void, SqliteError> set_busy_timeout(int milliseconds);
  // Reads an integer pragma such as user_version.
  std::expected<int64_t, SqliteError> pragma_int(std::string_view name);

  sqlite3* handle() const { return db_; }
  // The connection's current error.
  SqliteError last_error() const;

 private:
  explicit SqliteConnection(sqlite3* db);
  void close();

  sqlite3* db_ = nullptr;
  std::shared_ptr<SqliteStatement::Cache> cache_;
};

}  // namespace zv::datastore
