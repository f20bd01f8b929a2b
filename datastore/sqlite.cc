/*
 * Wraps the SQLite C library in a movable connection and a movable statement whose calls give
 * failures back as values. A connection opens the database and prepares statements; a statement is
 * bound, stepped and then read column by column. Statements from `prepare_cached` share a cache
 * with their connection: they are taken out for use and go back when released. Closing the
 * connection finalizes the idle ones and marks the cache closed, so a statement that lives longer
 * finalizes its own handle.
 */
#include "datastore/sqlite.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <list>
#include <unordered_map>
#include <utility>

#include "platform/regular_file.h"

namespace zv::datastore {

namespace {

// Idle statements the cache keeps at most; the least recently returned go first.
constexpr size_t kCacheCapacity = 256;

// Reads the connection's latest error, so it has to run before another call on that connection
// replaces it. A null handle is what SQLite leaves when it cannot allocate a connection, hence the
// fixed out-of-memory error.
SqliteError error_of(sqlite3* db) {
  if (db == nullptr) return {SQLITE_NOMEM, SQLITE_NOMEM, "out of memory"};
  return {sqlite3_errcode(db) & 0xFF, sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

// Some failures return a code without recording it on the connection, which then still tells of an
// older error or of none. If the primary codes differ, `rc` wins: with `rc` 21 (SQLITE_MISUSE) and
// the connection at 0, both codes become 21 and the message is SQLite's general text for it.
SqliteError error_of_code(sqlite3* db, int rc) {
  SqliteError error = error_of(db);
  if ((error.extended_code & 0xFF) != (rc & 0xFF)) {
    error.code = rc & 0xFF;
    error.extended_code = rc;
    error.message = sqlite3_errstr(rc);
  }
  return error;
}

std::string_view type_name(SqliteType type) {
  switch (type) {
    case SqliteType::Integer:
      return "Integer";
    case SqliteType::Float:
      return "Real";
    case SqliteType::Text:
      return "Text";
    case SqliteType::Blob:
      return "Blob";
    case SqliteType::Null:
      return "Null";
  }
  return "Null";
}

}  // namespace

std::string SqliteError::debug_string() const {
  return fmt::format("SqliteError {{ code: {}, extended_code: {}, message: \"{}\" }}", code,
                     extended_code, message);
}

// `code` holds the primary code, so unique, foreign key and other constraint failures are matched
// by this one comparison.
bool SqliteError::is_constraint_violation() const { return code == SQLITE_CONSTRAINT; }

// SQLITE_DONE is no failure to SQLite itself; here it marks a query that had to give a row and
// gave none.
SqliteError SqliteError::no_rows() { return {SQLITE_DONE, SQLITE_DONE, "Query returned no rows"}; }

// The prepared statements of one connection that are not in use, by SQL text.
struct SqliteStatement::Cache {
  using Entry = std::pair<std::string, sqlite3_stmt*>;
  std::list<Entry> idle;  // most recently returned first
  // A multimap, since the same SQL can be in use more than once at a time and each statement comes
  // back separately. The list iterators stay valid while other entries come and go.
  std::unordered_multimap<std::string, std::list<Entry>::iterator> index;
  // Statements in use share ownership of the cache, so they can still read this flag after the
  // connection is gone.
  bool closed = false;

  // The entry leaves both containers, so a statement in use is unknown to the cache and cannot be
  // handed out twice. Null tells the caller to prepare a new one.
  sqlite3_stmt* take(const std::string& sql) {
    auto it = index.find(sql);
    if (it == index.end()) return nullptr;
    sqlite3_stmt* stmt = it->second->second;
    // The list entry goes first, because its iterator is stored in the index entry that the next
    // line erases.
    idle.erase(it->second);
    index.erase(it);
    return stmt;
  }

  void give_back(std::string sql, sqlite3_stmt* stmt) {
    if (closed) {
      sqlite3_finalize(stmt);
      return;
    }
    // The reset ends a query that was not read to its end and lets go of its locks. It keeps the
    // bindings, so these are cleared separately; otherwise the next user would inherit values, or
    // pointers to borrowed text that may be gone.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // `sql` is copied here and moved only on the next line, as the index needs an iterator to the
    // node just put in front.
    idle.emplace_front(sql, stmt);
    index.emplace(std::move(sql), idle.begin());
    // The statement that makes the count 257 pushes out the one at the back of the list.
    while (idle.size() > kCacheCapacity) {
      auto last = std::prev(idle.end());
      // Several idle statements can share one SQL text, so the right index entry is found by
      // comparing iterators. Erasing by key would drop the others too and leave them in the list
      // without an index entry.
      auto range = index.equal_range(last->first);
      for (auto it = range.first; it != range.second; ++it) {
        if (it->second == last) {
          index.erase(it);
          break;
        }
      }
      sqlite3_finalize(last->second);
      idle.erase(last);
    }
  }

  // Only idle statements are finalized here. Those in use keep working and are finalized by
  // `give_back` when they are released, because `closed` stays set.
  void finalize_all() {
    for (auto& entry : idle) sqlite3_finalize(entry.second);
    idle.clear();
    index.clear();
    closed = true;
  }
};

// Takes ownership of `stmt`. With a cache, `key` must be the SQL that the handle was prepared
// from, since it goes back under that text; with a null cache the handle is finalized on release.
SqliteStatement::SqliteStatement(sqlite3_stmt* stmt, std::shared_ptr<Cache> cache, std::string key)
    : stmt_(stmt), cache_(std::move(cache)), key_(std::move(key)) {}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::move(other.cache_)),
      key_(std::move(other.key_)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    // The handle held so far is given up before it is overwritten, or it would leak. The check
    // above keeps a self-move from releasing its own statement.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::move(other.cache_);
    key_ = std::move(other.key_);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() { release(); }

// The handle is null afterwards, so a second call, or the destructor of a moved-from statement,
// does nothing. The cache pointer is dropped last, which keeps the cache alive through `give_back`
// even when this statement is its last owner.
void SqliteStatement::release() {
  if (stmt_ == nullptr) return;
  if (cache_) {
    cache_->give_back(std::move(key_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cache_.reset();
}

// Parameter indexes begin at 1. An index out of range gives an error, and so does binding to a
// statement that was stepped and not reset since.
std::expected<void, SqliteError> SqliteStatement::bind(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error_of_code(sqlite3_db_handle(stmt_), rc));
  return {};
}

std::expected<void, SqliteError> SqliteStatement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error_of_code(sqlite3_db_handle(stmt_), rc));
  return {};
}

std::expected<void, SqliteError> SqliteStatement::bind(int index, std::string_view value) {
  // A null pointer would bind SQL NULL; an empty view is the empty text.
  const char* text = value.data() != nullptr ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so `value` may go away after the call.
  // The byte count is passed along, so the view needs no terminating zero.
  int rc = sqlite3_bind_text64(stmt_, index, text, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error_of_code(sqlite3_db_handle(stmt_), rc));
  return {};
}

// SQLITE_STATIC makes SQLite keep the pointer instead of copying the text. The caller must keep
// the text alive and unchanged until the parameter is bound anew or the statement is released.
std::expected<void, SqliteError> SqliteStatement::bind_borrowed(int index, std::string_view value) {
  const char* text = value.data() != nullptr ? value.data() : "";
  int rc = sqlite3_bind_text64(stmt_, index, text, value.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error_of_code(sqlite3_db_handle(stmt_), rc));
  return {};
}

std::expected<void, SqliteError> SqliteStatement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(error_of_code(sqlite3_db_handle(stmt_), rc));
  return {};
}

std::expected<void, SqliteError> SqliteStatement::bind(int index, std::optional<int64_t> value) {
  return value ? bind(index, *value) : bind_null(index);
}

int SqliteStatement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

// True means that a row can be read, false that the statement has finished. After false it is not
// reset here, so new values can be bound only after `reset`.
std::expected<bool, SqliteError> SqliteStatement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is read before the reset, which is itself a call on the connection; the reset then
  // makes the statement usable again.
  SqliteError error = error_of_code(sqlite3_db_handle(stmt_), rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(error));
}

// Rows the statement gives, as with RETURNING, are stepped over. SQLite's count belongs to the
// latest INSERT, UPDATE or DELETE on the connection, so after another kind of statement the result
// is still the earlier number.
std::expected<int64_t, SqliteError> SqliteStatement::execute() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
  }
  int64_t changed = sqlite3_changes64(sqlite3_db_handle(stmt_));
  sqlite3_reset(stmt_);
  return changed;
}

void SqliteStatement::reset() { sqlite3_reset(stmt_); }

int SqliteStatement::column_count() const { return sqlite3_column_count(stmt_); }

// The number is cast without a check, so the values of SqliteType must equal SQLite's own type
// codes. The type is that of the value in the current row, not the one declared for the column.
SqliteType SqliteStatement::column_type(int column) const {
  return static_cast<SqliteType>(sqlite3_column_type(stmt_, column));
}

std::string SqliteStatement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

// The index is checked first, because type and name can be asked only of a column that exists.
// With two columns, index 2 gives "Invalid column index: 2".
SqliteError SqliteStatement::column_type_error(int column, SqliteType wanted) const {
  if (column < 0 || column >= column_count()) {
    return {SQLITE_RANGE, SQLITE_RANGE, fmt::format("Invalid column index: {}", column)};
  }
  return {
      SQLITE_MISMATCH, SQLITE_MISMATCH,
      fmt::format("Invalid column type {} at index: {}, name: {} (wanted {})",
                  type_name(column_type(column)), column, column_name(column), type_name(wanted))};
}

// SQLite would turn a text such as '12' into 12 without complaint, so the stored type is checked
// first. NULL is an error here as well.
std::expected<int64_t, SqliteError> SqliteStatement::get_int64(int column) const {
  if (column < 0 || column >= column_count() || column_type(column) != SqliteType::Integer) {
    return std::unexpected(column_type_error(column, SqliteType::Integer));
  }
  return sqlite3_column_int64(stmt_, column);
}

// Only a NULL becomes the empty optional; a bad index or another type falls through to `get_int64`
// and gives its error.
std::expected<std::optional<int64_t>, SqliteError> SqliteStatement::get_optional_int64(
    int column) const {
  if (column >= 0 && column < column_count() && column_type(column) == SqliteType::Null) {
    return std::optional<int64_t>{};
  }
  auto value = get_int64(column);
  if (!value) return std::unexpected(value.error());
  return std::optional<int64_t>(*value);
}

std::expected<double, SqliteError> SqliteStatement::get_double(int column) const {
  if (column < 0 || column >= column_count()) {
    return std::unexpected(column_type_error(column, SqliteType::Float));
  }
  SqliteType type = column_type(column);
  // A column can hold a whole number as an integer, so 3 is accepted as 3.0. Beyond 2^53 the
  // conversion may round.
  if (type == SqliteType::Integer) {
    return static_cast<double>(sqlite3_column_int64(stmt_, column));
  }
  if (type != SqliteType::Float)
    return std::unexpected(column_type_error(column, SqliteType::Float));
  return sqlite3_column_double(stmt_, column);
}

// The view points into memory owned by SQLite and ends with the next step, reset or release of the
// statement. Callers that need the text longer take the copy from `get_text`.
std::expected<std::string_view, SqliteError> SqliteStatement::get_text_view(int column) const {
  if (column < 0 || column >= column_count() || column_type(column) != SqliteType::Text) {
    return std::unexpected(column_type_error(column, SqliteType::Text));
  }
  // The text is asked for before its size, so the size is that of the UTF-8 form. Using the size
  // instead of a terminator keeps text with a zero byte whole.
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return std::string_view();
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

std::expected<std::string, SqliteError> SqliteStatement::get_text(int column) const {
  auto view = get_text_view(column);
  if (!view) return std::unexpected(view.error());
  return std::string(*view);
}

std::expected<std::optional<std::string>, SqliteError> SqliteStatement::get_optional_text(
    int column) const {
  if (column >= 0 && column < column_count() && column_type(column) == SqliteType::Null) {
    return std::optional<std::string>{};
  }
  auto text = get_text(column);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

SqliteConnection::SqliteConnection(sqlite3* db)
    : db_(db), cache_(std::make_shared<SqliteStatement::Cache>()) {}

// The source is left without handle and cache, so closing it does nothing. Statements in use refer
// to the cache and the engine's handle, not to this object, and survive the move.
SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

SqliteConnection::~SqliteConnection() { close(); }

// Idle statements are finalized first, since each of them would otherwise keep the engine's
// connection alive. Both members are null afterwards, so a further call does nothing.
void SqliteConnection::close() {
  if (cache_) cache_->finalize_all();
  cache_.reset();
  if (db_ != nullptr) {
    // A statement still alive makes the connection a zombie that goes when that statement does.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

std::expected<SqliteConnection, SqliteError> SqliteConnection::open(const std::string& name,
                                                                    int flags) {
  // SQLite reads the name as a C string, so a zero byte would cut it short and a different file
  // would be opened.
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(
        SqliteError{SQLITE_CANTOPEN, SQLITE_CANTOPEN, "file name holds a zero byte"});
  }
  // The engine's memory statistics take a global lock on every allocation; nothing reads them.
  // Only possible before the engine's first use, so done once, ahead of the first open.
  // Every file the engine opens goes through an open that never waits and refuses a FIFO, so a
  // FIFO put where a database (or its -wal or -shm) is expected fails the open instead of holding
  // the thread for good.
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // The `xSetSystemCall` member exists only from version 3 of the VFS interface on, so the
    // version is checked before it is used.
    if (sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr); vfs && vfs->iVersion >= 3) {
      vfs->xSetSystemCall(vfs, "open",
                          reinterpret_cast<sqlite3_syscall_ptr>(&platform::open_never_blocking));
    }
    return true;
  }();
  (void)configured;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still gives a handle. The error text is copied out of it first, and
    // then it must be closed, or it would leak.
    SqliteError error = error_of_code(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  // Return values now carry the detailed code, such as 2067 for a unique violation. Its low byte,
  // 19, is the primary code SQLITE_CONSTRAINT, which explains the masks with 0xFF.
  sqlite3_extended_result_codes(db, 1);
  // The object owns the handle from here on, so the early return below closes it.
  SqliteConnection connection(db);
  // Debian builds the engine with foreign keys off; the store relies on them.
  if (auto on = connection.execute("PRAGMA foreign_keys = ON"); !on) {
    return std::unexpected(on.error());
  }
  return connection;
}

// Only the first statement in `sql` runs, since `prepare` ignores the text after it; several
// statements need `execute_batch`. Rows are stepped over.
std::expected<void, SqliteError> SqliteConnection::execute(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

// The text is copied because sqlite3_exec needs a terminating zero. The statements run in turn up
// to the first failure, and the earlier ones stay in effect unless a transaction around them is
// rolled back.
std::expected<void, SqliteError> SqliteConnection::execute_batch(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    SqliteError error = error_of_code(db_, rc);
    // SQLite allocates this message, so it has to be freed with sqlite3_free once it is copied.
    if (message != nullptr) {
      error.message = message;
      sqlite3_free(message);
    }
    return std::unexpected(std::move(error));
  }
  return {};
}

std::expected<SqliteStatement, SqliteError> SqliteConnection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of_code(db_, rc));
  // Text with nothing but spaces or comments prepares without an error and gives no statement.
  // Turning that into an error keeps a null handle out of the returned object.
  if (stmt == nullptr) {
    return std::unexpected(SqliteError{SQLITE_MISUSE, SQLITE_MISUSE, "statement is empty"});
  }
  return SqliteStatement(stmt, nullptr, {});
}

// A statement is reused only for SQL that is equal byte for byte. If the same SQL is asked for
// while its statement is still in use, a second one is prepared, and both go to the cache later.
std::expected<SqliteStatement, SqliteError> SqliteConnection::prepare_cached(std::string_view sql) {
  std::string key(sql);
  if (sqlite3_stmt* stmt = cache_->take(key)) return SqliteStatement(stmt, cache_, std::move(key));
  auto fresh = prepare(sql);
  if (!fresh) return std::unexpected(fresh.error());
  // The handle is taken out of `fresh`, whose destructor would otherwise finalize it, and passed
  // to an object that knows the cache.
  sqlite3_stmt* stmt = std::exchange(fresh->stmt_, nullptr);
  return SqliteStatement(stmt, cache_, std::move(key));
}

int64_t SqliteConnection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int64_t SqliteConnection::changes() const { return sqlite3_changes64(db_); }

// False while an explicit transaction is open.
bool SqliteConnection::is_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

// A locked database is tried again until about this much time has passed, and then the call fails
// with SQLITE_BUSY. Zero or less turns the waiting off.
std::expected<void, SqliteError> SqliteConnection::set_busy_timeout(int milliseconds) {
  int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return std::unexpected(error_of_code(db_, rc));
  return {};
}

std::expected<int64_t, SqliteError> SqliteConnection::pragma_int(std::string_view name) {
  std::string sql = "PRAGMA ";
  sql += name;  // pragma names are fixed by the callers, never user input
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(SqliteError::no_rows());
  return stmt->get_int64(0);
}

SqliteError SqliteConnection::last_error() const { return error_of(db_); }

}  // namespace zv::datastore
