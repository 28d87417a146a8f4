#pragma once
// A thin owner of one SQLCipher connection and its prepared statements. Every failure comes back
// as a StoreError carrying SQLite's codes and message; nothing here throws.
#include "common/bytes.h"
#include "common/result.h"
#include "store/store_error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace telv::store {

class Statement;
struct StatementCache;
struct ReaderMark;
struct ConnectionMemos;

class Connection {
 public:
  Connection() = default;
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens (creating when missing) read-write, URI names accepted, without SQLite's own mutex (the
  // connection stays on one thread), extended result codes on, busy timeout 5000 ms.
  static common::Result<Connection, StoreError> open(const std::filesystem::path& path);

  // Keys the connection with the raw 32-byte key. SQLCipher accepts any key here; a wrong one only
  // shows at the first read.
  common::Result<void, StoreError> apply_raw_key(const common::Key32& key);

  // Runs a batch of statements, one after another, discarding any rows.
  common::Result<void, StoreError> exec(const std::string& sql);

  common::Result<Statement, StoreError> prepare(std::string_view sql);
  // The same, through the connection's cache keyed by the SQL text: a text is compiled once and
  // its statement goes back to the cache, reset and unbound, when the Statement is released. A
  // text in use twice at once gets a second statement.
  common::Result<Statement, StoreError> prepare_cached(std::string_view sql);

  // True while a transaction is open (the connection is not in autocommit mode).
  bool in_transaction() const;

  // Makes this a reading connection: "PRAGMA query_only" refuses every change, and every
  // statement that would change something (or open a transaction inside the one already open)
  // is refused when it is prepared and remembered, so that whoever ran it can run that work again
  // where writing is allowed.
  common::Result<void, StoreError> refuse_writes();
  // Whether a statement was refused since the last call; clears the mark.
  bool take_refused_write();

  // The error SQLite reports for `rc` on this connection, with its current message.
  StoreError error(int rc) const;

  // What is kept with this connection from one job to the next (store/content_memo.h).
  ConnectionMemos& memos();

  sqlite3* raw() const { return db_; }
  bool is_open() const { return db_ != nullptr; }
  void close();

 private:
  explicit Connection(sqlite3* db);
  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementCache> cache_;
  // Where the authorizer of a reading connection leaves its mark; heap-held so that it stays put
  // when the connection moves.
  std::shared_ptr<ReaderMark> reader_mark_;
  std::shared_ptr<ConnectionMemos> memos_;
};

// A prepared statement. Binding failures are kept and reported by the next step(), so a call site
// reads as one chain of binds and a step.
class Statement {
 public:
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind_null(int index);
  // Text, or NULL when absent.
  Statement& bind_optional(int index, std::optional<std::string_view> text);

  // Makes a statement that ran ready to run again, with every parameter NULL.
  Statement& reset();

  // One step: true when a row is ready, false when the statement is done.
  common::Result<bool, StoreError> step();
  // Steps to the end, for statements that return no rows.
  common::Result<void, StoreError> run();

  bool column_is_null(int index) const;
  // SQLite's storage class of the column (SQLITE_INTEGER ... SQLITE_NULL).
  int column_type(int index) const;
  // An integer or a real as a double; any other storage class is an error.
  common::Result<double, StoreError> column_double(int index) const;
  // Typed reads: a column of any other storage class is a Sqlite error.
  common::Result<std::int64_t, StoreError> column_int64(int index) const;
  common::Result<std::string, StoreError> column_text(int index) const;
  // Text or NULL.
  common::Result<std::optional<std::string>, StoreError> column_optional_text(int index) const;
  // A text column in place, valid until the next step or reset; empty for any other storage class.
  // For reads of many rows that only compare or look up most of their texts.
  std::string_view column_text_view(int index) const;

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* stmt, std::shared_ptr<StatementCache> cache = nullptr)
      : stmt_(stmt), cache_(std::move(cache)) {}
  void note_bind(int rc);
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<StatementCache> cache_;  // set when the statement returns to a cache
  std::string cache_key_;
  std::optional<StoreError> bind_error_;
};

// Runs a query that must return one row and reads its first column as an integer.
common::Result<std::int64_t, StoreError> query_int64(Connection& conn, std::string_view sql);

}  // namespace telv::store
