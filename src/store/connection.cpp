#include "store/connection.h"

#include "common/encoding.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace telv::store {

// Idle prepared statements by SQL text. Shared with the statements taken from it, so one released
// after its connection closed is finalised instead of returned.
struct StatementCache {
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle;
  bool closed = false;

  void finalize_all() {
    for (auto& [sql, stmts] : idle) {
      for (sqlite3_stmt* s : stmts) sqlite3_finalize(s);
    }
    idle.clear();
    closed = true;
  }
};

// The authorizer's view of a reading connection.
struct ReaderMark {
  sqlite3* db = nullptr;
  bool refused = false;
};

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_shared<StatementCache>()) {}

Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)), reader_mark_(std::move(o.reader_mark_)),
      memos_(std::move(o.memos_)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
    reader_mark_ = std::move(o.reader_mark_);
    memos_ = std::move(o.memos_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (cache_) {
    cache_->finalize_all();
    cache_.reset();
  }
  // close_v2 defers the close until every statement is finalised instead of failing.
  if (db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
  reader_mark_.reset();
  memos_.reset();
}

common::Result<Connection, StoreError> Connection::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (db == nullptr) return common::fail(StoreError::sqlite(rc, sqlite3_errstr(rc)));
  Connection conn(db);
  if (rc != SQLITE_OK) return common::fail(conn.error(rc));
  sqlite3_extended_result_codes(db, 1);
  if (const int brc = sqlite3_busy_timeout(db, 5000); brc != SQLITE_OK) return common::fail(conn.error(brc));
  return conn;
}

common::Result<void, StoreError> Connection::apply_raw_key(const common::Key32& key) {
  // The key goes to SQLCipher through its C entry point in raw-key form ("x'<hex>'"), never as
  // SQL text: the parser would copy it into ordinary heap memory that is freed unwiped. SQLCipher
  // copies what it is given into its own locked allocations and wipes them when the connection
  // closes; our one copy of the text is wiped below. Its global memory-wiping allocator is left
  // off: it wipes and unlocks every allocation of every query and made plain reads about seven
  // times slower, to protect no key material that this path leaves behind.
  std::string hex = common::hex_lower(key.view());
  std::string raw;
  raw.reserve(hex.size() + 3);
  raw.append("x'").append(hex).append("'");
  common::secure_wipe(hex);
  const int rc = sqlite3_key_v2(db_, "main", raw.data(), static_cast<int>(raw.size()));
  common::secure_wipe(raw);
  if (rc != SQLITE_OK) return common::fail(error(rc));
  return {};
}

common::Result<void, StoreError> Connection::exec(const std::string& sql) {
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return common::fail(error(rc));
  return {};
}

common::Result<Statement, StoreError> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return common::fail(error(rc));
  }
  if (stmt == nullptr) return common::fail(StoreError::described("empty statement"));
  return Statement(stmt);
}

common::Result<Statement, StoreError> Connection::prepare_cached(std::string_view sql) {
  if (cache_) {
    if (auto it = cache_->idle.find(std::string(sql)); it != cache_->idle.end() && !it->second.empty()) {
      sqlite3_stmt* stmt = it->second.back();
      it->second.pop_back();
      Statement cached(stmt, cache_);
      cached.cache_key_ = it->first;
      return cached;
    }
  }
  auto fresh = prepare(sql);
  if (!fresh) return fresh;
  fresh->cache_ = cache_;
  fresh->cache_key_ = std::string(sql);
  return fresh;
}

bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

namespace {

// Lets through what only reads: table and column reads, selects, functions, recursive queries
// and pragmas that only report. A transaction may be opened while none is (the reader's own
// snapshot); any BEGIN inside it belongs to work that means to write.
int authorize_reading(void* user, int action, const char* arg1, const char* arg2, const char*, const char*) {
  auto* mark = static_cast<ReaderMark*>(user);
  switch (action) {
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
    case SQLITE_SAVEPOINT:
      return SQLITE_OK;
    case SQLITE_PRAGMA:
      if (arg2 == nullptr) return SQLITE_OK;
      break;
    case SQLITE_TRANSACTION:
      if (arg1 == nullptr || std::string_view(arg1) != "BEGIN" || sqlite3_get_autocommit(mark->db) != 0) return SQLITE_OK;
      break;
    default:
      break;
  }
  mark->refused = true;
  return SQLITE_DENY;
}

}  // namespace

common::Result<void, StoreError> Connection::refuse_writes() {
  if (auto r = exec("PRAGMA query_only = ON"); !r) return r;
  auto mark = std::make_shared<ReaderMark>(ReaderMark{db_, false});
  // The mark outlives every use: close() drops it only after the connection has closed.
  if (const int rc = sqlite3_set_authorizer(db_, authorize_reading, mark.get()); rc != SQLITE_OK) return common::fail(error(rc));
  reader_mark_ = std::move(mark);
  return {};
}

bool Connection::take_refused_write() { return reader_mark_ && std::exchange(reader_mark_->refused, false); }

StoreError Connection::error(int rc) const {
  const char* msg = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  return StoreError::sqlite(rc, msg);
}

Statement::Statement(Statement&& o) noexcept
    : stmt_(std::exchange(o.stmt_, nullptr)),
      cache_(std::move(o.cache_)),
      cache_key_(std::move(o.cache_key_)),
      bind_error_(std::move(o.bind_error_)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    release();
    stmt_ = std::exchange(o.stmt_, nullptr);
    cache_ = std::move(o.cache_);
    cache_key_ = std::move(o.cache_key_);
    bind_error_ = std::move(o.bind_error_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  if (stmt == nullptr) return;
  if (cache_ && !cache_->closed) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    cache_->idle[std::move(cache_key_)].push_back(stmt);
  } else {
    sqlite3_finalize(stmt);
  }
  cache_.reset();
}

void Statement::note_bind(int rc) {
  if (rc == SQLITE_OK || bind_error_) return;
  if (rc == SQLITE_RANGE) {
    bind_error_ = StoreError::described("wrong number of statement parameters");
  } else {
    bind_error_ = StoreError::sqlite(rc, sqlite3_errmsg(sqlite3_db_handle(stmt_)));
  }
}

Statement& Statement::bind(int index, std::string_view text) {
  note_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind_null(int index) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind_optional(int index, std::optional<std::string_view> text) {
  return text ? bind(index, *text) : bind_null(index);
}

Statement& Statement::reset() {
  // The error sqlite3_reset returns repeats the last step's, which that step already reported.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
  return *this;
}

common::Result<bool, StoreError> Statement::step() {
  if (bind_error_) return common::fail(*bind_error_);
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return common::fail(StoreError::sqlite(rc, sqlite3_errmsg(sqlite3_db_handle(stmt_))));
}

common::Result<void, StoreError> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return common::fail(std::move(r.error()));
    if (!*r) return {};
  }
}

bool Statement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

int Statement::column_type(int index) const { return sqlite3_column_type(stmt_, index); }

namespace {
StoreError unexpected_type(int index, int type) {
  return StoreError::described(fmt::format("column {} has unexpected type {}", index, type));
}
}  // namespace

common::Result<std::int64_t, StoreError> Statement::column_int64(int index) const {
  const int type = sqlite3_column_type(stmt_, index);
  if (type != SQLITE_INTEGER) return common::fail(unexpected_type(index, type));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

common::Result<double, StoreError> Statement::column_double(int index) const {
  const int type = sqlite3_column_type(stmt_, index);
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return common::fail(unexpected_type(index, type));
  return sqlite3_column_double(stmt_, index);
}

common::Result<std::string, StoreError> Statement::column_text(int index) const {
  const int type = sqlite3_column_type(stmt_, index);
  if (type != SQLITE_TEXT) return common::fail(unexpected_type(index, type));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int n = sqlite3_column_bytes(stmt_, index);
  return std::string(p != nullptr ? p : "", static_cast<std::size_t>(n));
}

std::string_view Statement::column_text_view(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return {};
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int n = sqlite3_column_bytes(stmt_, index);
  return p != nullptr ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

common::Result<std::optional<std::string>, StoreError> Statement::column_optional_text(int index) const {
  if (column_is_null(index)) return std::optional<std::string>{};
  auto t = column_text(index);
  if (!t) return common::fail(std::move(t.error()));
  return std::optional<std::string>(std::move(*t));
}

common::Result<std::int64_t, StoreError> query_int64(Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return common::fail(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return common::fail(std::move(row.error()));
  if (!*row) return common::fail(StoreError::described(fmt::format("no row from: {}", sql)));
  return stmt->column_int64(0);
}

}  // namespace telv::store
