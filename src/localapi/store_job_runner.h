#pragma once
// The account database behind the local API's job seam: every job goes to the account's worker
// through db_call_blocking, every read to a reading connection through db_read_blocking, so the
// router and its tests share one path to the database.
#include "localapi/router.h"
#include "store/account_db.h"

#include <memory>

namespace telv::localapi {

class StoreJobRunner final : public JobRunner {
 public:
  explicit StoreJobRunner(std::shared_ptr<store::AccountDb> db) : db_(std::move(db)) {}
  bool run_blocking(const std::function<void(Conn&)>& job) override;
  bool run_blocking_read(const std::function<void(Conn&)>& job) override;
  const std::shared_ptr<store::AccountDb>& db() const { return db_; }

 private:
  std::shared_ptr<store::AccountDb> db_;
};

}  // namespace telv::localapi
