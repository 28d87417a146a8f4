#include "store/content_memo.h"

#include <sqlite3.h>

namespace telv::store {

ConnectionMemos& Connection::memos() {
  if (!memos_) memos_ = std::make_shared<ConnectionMemos>();
  return *memos_;
}

std::optional<std::int64_t> content_version(Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT n FROM content_version WHERE one = 1");
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row || stmt->column_type(0) != SQLITE_INTEGER) return std::nullopt;
  auto n = stmt->column_int64(0);
  if (!n) return std::nullopt;
  return *n;
}

}  // namespace telv::store
