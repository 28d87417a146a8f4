#pragma once
// The pull side end to end: the engine's client against the fake backend over HTTPS, a real
// account database on disk with its worker, and the pass's server clock. Rows "by another device"
// are seeded on the fake in their wire form.
#include "store/account_db.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "sync/apply_pulled.h"
#include "sync/pull.h"
#include "sync/sync_fixture.h"
#include "syncformat/blob_refs.h"

#include <memory>
#include <string>

namespace telv::sync::test {

class PullTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    common::Bytes b(32);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(7 + i * 3);
    auto opened = store::open_account_db_thread(dir_.path() / "telv.db", common::Key32(b));
    ASSERT_TRUE(opened.has_value());
    db_ = std::make_shared<store::AccountDb>(std::move(*opened));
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

  template <class F>
  auto call(F job) {
    return store::db_call_blocking(db_, std::move(job));
  }
  void exec(const std::string& sql) {
    auto r = call([&](store::Connection& c) { return c.exec(sql); });
    ASSERT_TRUE(r.has_value()) << sql << ": " << (r ? "" : store::describe(r.error()));
  }
  std::int64_t number(const std::string& sql) {
    auto r = call([&](store::Connection& c) { return store::query_int64(c, sql); });
    EXPECT_TRUE(r.has_value()) << sql;
    return r ? *r : -1;
  }
  std::int64_t state(std::string_view key) {
    auto r = call([&](store::Connection& c) { return store::sync_state_read(c, key); });
    return r ? *r : -1;
  }
  void set_state(std::string_view key, std::int64_t value) {
    auto r = call([&](store::Connection& c) { return store::sync_state_set(c, key, value); });
    ASSERT_TRUE(r.has_value());
  }
  std::int64_t put(const std::string& kind, const std::string& id, const Json& doc) {
    auto r = call([&](store::Connection& c) {
      return store::write_job([&](store::Connection& w) { return store::rows_put(w, kind, id, doc); })(c);
    });
    EXPECT_TRUE(r.has_value());
    return r ? *r : -1;
  }
  std::optional<store::RowRecord> row(const std::string& kind, const std::string& id) {
    auto r = call([&](store::Connection& c) { return store::rows_get(c, kind, id); });
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::nullopt;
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

  std::shared_ptr<store::AccountDb> db_;
  ServerClock clock_state_;
  SyncPassStats stats_;
  std::unique_ptr<SyncEngineContext> ctx_;
};

}  // namespace telv::sync::test
