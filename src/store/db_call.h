#pragma once
// The one way blocking code reaches an account database: hand a job to its worker and wait for
// the answer. Runs on the blocking pool; async code awaits it there. A job that reads runs its
// statements as they are; a job that writes is wrapped in write_job.
#include "common/result.h"
#include "store/account_db.h"
#include "store/connection.h"
#include "store/store_error.h"
#include "store/transaction_guard.h"

#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace telv::store {

template <class F>
using JobResult = std::invoke_result_t<F&, Connection&>;

// Wraps a writing job: "BEGIN IMMEDIATE" takes the write lock before anything is read, "COMMIT"
// on success; on any error (or a failed COMMIT) the guard rolls back whatever is still open.
template <class F>
auto write_job(F f) {
  return [f = std::move(f)](Connection& conn) mutable -> JobResult<F> {
    auto guard = TransactionGuard::begin(conn, TransactionGuard::Mode::Immediate);
    if (!guard) return common::fail(std::move(guard.error()));
    auto result = f(conn);
    if (!result) return result;
    if (auto c = guard->commit(); !c) return common::fail(std::move(c.error()));
    return result;
  };
}

// Sends `job` (a callable taking the connection and returning Result<T, StoreError>) to the
// worker and blocks until it answers. Unavailable when there is no database, the worker has
// ended, or the job was released without answering; any other error is the job's own.
template <class F>
JobResult<F> db_call_blocking(std::shared_ptr<AccountDb> db, F job) {
  using R = JobResult<F>;
  static_assert(std::is_same_v<typename R::error_type, StoreError>, "a job answers Result<T, StoreError>");
  if (!db) return common::fail(StoreError::unavailable());

  std::promise<R> reply;
  std::future<R> answer = reply.get_future();
  DbJob boxed = [reply = std::move(reply), job = std::move(job)](Connection& conn) mutable {
    // Nobody may be listening any more; the answer is then simply dropped with the promise.
    reply.set_value(job(conn));
  };
  if (auto sent = db->send(std::move(boxed)); !sent) {
    // Released here, unrun, with everything it captured.
    return common::fail(StoreError::unavailable());
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return common::fail(StoreError::unavailable());
  }
}

}  // namespace telv::store
