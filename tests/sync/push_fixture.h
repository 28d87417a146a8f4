#pragma once
// The push side end to end: prepared local rows in a real account database on disk, pushed over
// HTTPS to the fake backend, with the account core's fixed clock as "now".
#include "sync/engine_store.h"
#include "sync/picture_files.h"
#include "sync/picture_fixture.h"
#include "sync/pull_fixture.h"
#include "sync/push.h"
#include "sync/push_select.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace telv::sync::test {

class PushTest : public PullTest {
 protected:
  void SetUp() override {
    PullTest::SetUp();
    set_state("premium_epoch", 1);
  }

  // "ok", or the failure in EngineTest's words.
  std::string push(SyncPushMode mode = SyncPushMode::on, std::int64_t epoch = 1) {
    auto r = run(push_changes(*ctx_, epoch, stats_, mode));
    if (r) return "ok";
    return outcome(common::Result<EngineReply, SyncApiError>(common::fail(r.error())));
  }

  // The rows of each push request the fake saw, "kind/id" joined by spaces.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& r : fake_.requests_to(push_path)) {
      std::string keys;
      const Json body = Json::parse(r.body);
      for (const auto& row : body["rows"]) {
        if (!keys.empty()) keys += " ";
        keys += row["kind"].get<std::string>() + "/" + row["id"].get<std::string>();
      }
      out.push_back(keys);
    }
    return out;
  }
  std::vector<std::size_t> sent_sizes() {
    std::vector<std::size_t> out;
    for (const auto& r : fake_.requests_to(push_path)) out.push_back(Json::parse(r.body)["rows"].size());
    return out;
  }

  // Many rows of one kind in one transaction: ids "<prefix><n>", documents from `doc`.
  void put_many(const std::string& kind, int n, const std::string& prefix,
                const std::function<Json(int)>& doc) {
    auto r = call([&](store::Connection& c) {
      return store::write_job([&](store::Connection& w) -> common::Result<void, store::StoreError> {
        for (int i = 0; i < n; ++i) TELV_TRY(store::rows_put(w, kind, prefix + std::to_string(i), doc(i)));
        return {};
      })(c);
    });
    ASSERT_TRUE(r.has_value());
  }

  // "reason retry attempts": the retry time relative to now, "null" when there is none.
  std::string refusal(const std::string& kind, const std::string& id) {
    auto r = call([&](store::Connection& c) -> common::Result<std::string, store::StoreError> {
      auto s = TELV_TRY(c.prepare("SELECT refused_reason, refusal_retry_at, attempts FROM rows WHERE kind = ?1 AND id = ?2"));
      s.bind(1, kind).bind(2, id);
      if (!TELV_TRY(s.step())) return std::string("no row");
      const auto reason = TELV_TRY(s.column_optional_text(0));
      const std::string retry = s.column_is_null(1) ? "null" : fmt::format("{:+}", TELV_TRY(s.column_int64(1)) - now());
      return fmt::format("{} {} {}", reason.value_or("-"), retry, TELV_TRY(s.column_int64(2)));
    });
    return r.value_or("error");
  }

  std::int64_t now() const { return clock_.now_millis(); }

  // (kind, id) -> hash of every row the fake holds.
  std::map<std::pair<std::string, std::string>, std::string> fake_rows() {
    std::map<std::pair<std::string, std::string>, std::string> out;
    const Json state = fake_.sync_state(user());
    for (const auto& r : state["rows"]) {
      out[{r["kind"].get<std::string>(), r["id"].get<std::string>()}] = r["hash"].get<std::string>();
    }
    return out;
  }
  Json fake_data(const std::string& kind, const std::string& id) {
    const Json state = fake_.sync_state(user());
    for (const auto& r : state["rows"]) {
      if (r["kind"] == kind && r["id"] == id) return r["data"];
    }
    return Json();
  }

  // Every row recorded as pushed holds the hash the fake has for it.
  void expect_pushed_rows_on_fake() {
    const auto held = fake_rows();
    auto r = call([&](store::Connection& c) -> common::Result<void, store::StoreError> {
      auto s = TELV_TRY(c.prepare("SELECT kind, id, premium_hash FROM rows WHERE premium_hash IS NOT NULL"));
      while (TELV_TRY(s.step())) {
        const std::pair key{TELV_TRY(s.column_text(0)), TELV_TRY(s.column_text(1))};
        const auto it = held.find(key);
        EXPECT_TRUE(it != held.end() && it->second == TELV_TRY(s.column_text(2))) << key.first << "/" << key.second;
      }
      return {};
    });
    EXPECT_TRUE(r.has_value());
  }

  void hooks(const std::function<void(telv::testing::FakeSyncHooks&)>& change) { fake_.sync_hooks(user(), change); }
};

}  // namespace telv::sync::test
