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
#include <optional>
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

// Runs a job that means only to read on a reading connection, inside one transaction so that it
// sees one committed state from its first statement to its last, and blocks until it answers. A
// job that turns out to write after all (a document normalised on read, a setting made on first
// use) was refused before it changed anything; it runs again, whole, on the writing worker. So
// does every job when the database has no reading connection. `job` may run twice: it is called
// by reference and must not rely on running once.
template <class F>
JobResult<F> db_read_blocking(std::shared_ptr<AccountDb> db, F job) {
  using R = JobResult<F>;
  static_assert(std::is_same_v<typename R::error_type, StoreError>, "a job answers Result<T, StoreError>");
  if (!db) return common::fail(StoreError::unavailable());
  auto held = std::make_shared<F>(std::move(job));
  auto on_writer = [&db, held]() { return db_call_blocking(db, [held](Connection& c) { return (*held)(c); }); };

  struct Read {
    std::optional<R> result;
    bool wants_writer = false;
  };
  std::promise<Read> reply;
  std::future<Read> answer = reply.get_future();
  DbJob boxed = [reply = std::move(reply), held](Connection& conn) mutable {
    Read read;
    (void)conn.take_refused_write();
    {
      // The snapshot ends with the guard, before the answer goes: a reading transaction has
      // nothing to commit.
      auto snapshot = TransactionGuard::begin(conn, TransactionGuard::Mode::Deferred);
      if (!snapshot) {
        read.wants_writer = true;
      } else {
        read.result.emplace((*held)(conn));
        read.wants_writer = conn.take_refused_write();
      }
    }
    reply.set_value(std::move(read));
  };
  if (auto sent = db->send_read(std::move(boxed)); !sent) return on_writer();
  Read read;
  try {
    read = answer.get();
  } catch (const std::future_error&) {
    return on_writer();
  }
  if (read.wants_writer || !read.result) return on_writer();
  return std::move(*read.result);
}

}  // namespace telv::store
