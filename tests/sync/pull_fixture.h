#pragma once
// The pull side end to end: the engine's client against the fake backend over HTTPS, a real
// account database on disk with its worker, and the pass's server clock. Rows "by another device"
// are seeded on the fake in their wire form.
#include "sync/db_fixture.h"
#include "sync/apply_pulled.h"
#include "sync/pull.h"
#include "sync/sync_fixture.h"
#include "syncformat/blob_refs.h"

#include <memory>
#include <string>

namespace telv::sync::test {

class PullTest : public EngineTest, public SyncDbAccess {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    db_ = open_db(dir_.path(), 7);
    ctx_ = std::make_unique<SyncEngineContext>(SyncEngineContext{client_, db_, core_, 1000, std::nullopt,
                                                                 SyncPushMode::on, clock_state_});
  }

  const std::string& user() const { return tokens_.user_id; }
  void seed(const std::string& kind, const std::string& id, const Json& data) {
    fake_.sync_put_row(user(), kind, id, data);
  }

  common::Result<void, SyncApiError> pull() { return run(pull_all(*ctx_, stats_)); }
  common::Result<void, SyncApiError> catch_up(std::vector<std::string> kinds) {
    return run(pull_kinds_catch_up(*ctx_, stats_, std::move(kinds)));
  }
  common::Result<void, SyncApiError> refetch() { return run(refetch_missing_rows(*ctx_)); }
  common::Result<void, SyncApiError> apply(std::vector<WireRow> rows) { return run(apply_pulled_rows(*ctx_, std::move(rows))); }

  void set_state(std::string_view key, std::int64_t value) {
    auto r = call([&](store::Connection& c) { return store::sync_state_set(c, key, value); });
    ASSERT_TRUE(r.has_value());
  }
  // Kinds of the missing rows with their attempts, "kind/id:attempts" in key order.
  std::string missing() {
    auto r = call([&](store::Connection& c) -> common::Result<std::string, store::StoreError> {
      auto s = c.prepare("SELECT kind, id, attempts FROM premium_missing_rows ORDER BY kind, id");
      if (!s) return common::fail(s.error());
      std::string out;
      while (TELV_TRY(s->step())) {
        if (!out.empty()) out += " ";
        out += TELV_TRY(s->column_text(0)) + "/" + TELV_TRY(s->column_text(1)) + ":" +
               std::to_string(TELV_TRY(s->column_int64(2)));
      }
      return out;
    });
    return r ? *r : "?";
  }

  static WireRow wire(const std::string& kind, const std::string& id, Json data, std::int64_t seq = 1) {
    return WireRow{kind, id, std::move(data), seq};
  }

  ServerClock clock_state_;
  SyncPassStats stats_;
  std::unique_ptr<SyncEngineContext> ctx_;
};

}  // namespace telv::sync::test
