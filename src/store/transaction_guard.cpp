/*
 * Ties a transaction to an object's lifetime: begin() gives out a guard only once BEGIN has
 * succeeded, and the destructor rolls back unless commit() succeeded.
 */
#include "store/transaction_guard.h"

#include "store/connection.h"

namespace telv::store {

common::Result<TransactionGuard, StoreError> TransactionGuard::begin(Connection& conn, Mode mode) {
  auto r = conn.exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!r) return common::fail(std::move(r.error()));
  return TransactionGuard(&conn);
}

// Clearing the source's pointer keeps its destructor from rolling back the transaction this guard
// now holds.
TransactionGuard::TransactionGuard(TransactionGuard&& o) noexcept
    : conn_(std::exchange(o.conn_, nullptr)), committed_(o.committed_) {}

TransactionGuard::~TransactionGuard() {
  if (conn_ == nullptr || committed_) return;
  // SQLite ends a transaction by itself on some errors, and ROLLBACK outside one fails.
  if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
}

common::Result<void, StoreError> TransactionGuard::commit() {
  auto r = conn_->exec("COMMIT");
  if (!r) return r;
  committed_ = true;
  return {};
}

}  // namespace telv::store
