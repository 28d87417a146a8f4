#pragma once
// How every transaction on an account connection is held: begun with a BEGIN statement, ended by
// commit(), and rolled back when released uncommitted, so the next user of the connection always
// finds it outside any transaction.
#include "common/result.h"
#include "store/store_error.h"

namespace telv::store {

class Connection;

class TransactionGuard {
 public:
  enum class Mode { Deferred, Immediate };

  // "BEGIN DEFERRED" or "BEGIN IMMEDIATE" (which takes the write lock before anything is read).
  static common::Result<TransactionGuard, StoreError> begin(Connection& conn, Mode mode);

  TransactionGuard(TransactionGuard&& o) noexcept;
  TransactionGuard& operator=(TransactionGuard&&) = delete;
  TransactionGuard(const TransactionGuard&) = delete;
  TransactionGuard& operator=(const TransactionGuard&) = delete;
  // Uncommitted: "ROLLBACK" when the connection is still inside a transaction; its failure is
  // ignored because there is nothing left to do with it.
  ~TransactionGuard();

  // "COMMIT". After a success the guard's release does nothing.
  common::Result<void, StoreError> commit();

 private:
  explicit TransactionGuard(Connection* conn) : conn_(conn) {}
  Connection* conn_ = nullptr;
  bool committed_ = false;
};

}  // namespace telv::store
