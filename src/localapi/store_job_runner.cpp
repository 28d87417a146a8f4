/*
 * Wraps each job in a store call that blocks until it is done, which is why the job can be
 * captured by reference.
 */
#include "localapi/store_job_runner.h"

#include "store/db_call.h"

namespace telv::localapi {

bool StoreJobRunner::run_blocking(const std::function<void(Conn&)>& job) {
  auto answer = store::db_call_blocking(db_, [&job](store::Connection& c) -> common::Result<void, store::StoreError> {
    Conn conn(&c);
    job(conn);
    return {};
  });
  // True says only that the job was run. The wrapper returns success whatever the job met, so a
  // job must hand its own outcome out through what it captures.
  return answer.has_value();
}

bool StoreJobRunner::run_blocking_read(const std::function<void(Conn&)>& job) {
  auto answer = store::db_read_blocking(db_, [&job](store::Connection& c) -> common::Result<void, store::StoreError> {
    Conn conn(&c);
    job(conn);
    return {};
  });
  return answer.has_value();
}

}  // namespace telv::localapi
