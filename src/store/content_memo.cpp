/*
 * Reads the stored version numbers that decide whether a value kept with a connection may be used
 * again, and creates the holder of those values on first use.
 */
#include "store/content_memo.h"

#include <sqlite3.h>

namespace telv::store {

ConnectionMemos& Connection::memos() {
  if (!memos_) memos_ = std::make_shared<ConnectionMemos>();
  return *memos_;
}

namespace {

// A failed step, a missing row and a non-integer all give nothing, which makes versioned_memo
// build without keeping the result.
std::optional<std::int64_t> version_of(Statement& stmt) {
  auto row = stmt.step();
  if (!row || !*row || stmt.column_type(0) != SQLITE_INTEGER) return std::nullopt;
  auto n = stmt.column_int64(0);
  if (!n) return std::nullopt;
  return *n;
}

}  // namespace

std::optional<std::int64_t> content_version(Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT n FROM content_version WHERE one = 1");
  if (!stmt) return std::nullopt;
  return version_of(*stmt);
}

std::optional<std::int64_t> facts_version(Connection& conn, std::string_view kind) {
  auto stmt = conn.prepare_cached("SELECT n FROM fact_versions WHERE kind = ?1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, kind);
  return version_of(*stmt);
}

}  // namespace telv::store
