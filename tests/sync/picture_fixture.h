#pragma once
// Picture sync against the fake over HTTPS: the engine's client of a signed-in account, a real
// account database on disk with its worker, and the account's picture directory and key. The
// account core's clock is a fixed one, so back-off times are exact.
#include "store/account_db.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "store/sync_bookkeeping.h"
#include "sync/picture_files.h"
#include "sync/picture_sync.h"
#include "sync/sync_fixture.h"
#include "vault/sealed_file.h"

#include <fmt/format.h>

#include <fstream>

namespace telv::sync::test {

inline common::Key32 picture_test_key(std::uint8_t seed = 11) {
  common::Bytes b(32);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return common::Key32(b);
}

// "sha size pending tries retry_at" of a file reference, "none" when there is none.
inline std::string file_ref_row(std::shared_ptr<store::AccountDb> db, const std::string& store, const std::string& path) {
  auto r = store::db_call_blocking(std::move(db), [&](store::Connection& c) -> common::Result<std::string, store::StoreError> {
    auto st = c.prepare("SELECT sha, size, pending, tries, retry_at FROM premium_file_refs WHERE store = ?1 AND path = ?2");
    if (!st) return common::fail(std::move(st.error()));
    st->bind(1, store).bind(2, path);
    if (!TELV_TRY(st->step())) return std::string("none");
    return fmt::format("{} {} {} {} {}", TELV_TRY(st->column_text(0)), TELV_TRY(st->column_int64(1)),
                       TELV_TRY(st->column_int64(2)), TELV_TRY(st->column_int64(3)), TELV_TRY(st->column_int64(4)));
  });
  EXPECT_TRUE(r.has_value());
  return r.value_or("error");
}

class PictureTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    auto opened = store::open_account_db_thread(dir_.path() / "telv.db", picture_test_key(90));
    ASSERT_TRUE(opened.has_value());
    db_ = std::make_shared<store::AccountDb>(std::move(*opened));
    pictures_ = dir_.path() / "accounts" / tokens_.user_id / "pictures";
  }

  template <class F>
  auto call(F job) {
    return store::db_call_blocking(db_, std::move(job));
  }
  void ref(const std::string& store, const std::string& path, const std::string& sha, bool pending = true,
           std::int64_t size = 0) {
    auto r = call([&](store::Connection& c) {
      return store::write_job([&](store::Connection& w) { return store::file_ref_upsert(w, store, path, sha, size, pending); })(c);
    });
    ASSERT_TRUE(r.has_value());
  }
  std::string row(const std::string& store, const std::string& path) { return file_ref_row(db_, store, path); }
  void exec(const std::string& sql) {
    auto r = call([&](store::Connection& c) { return c.exec(sql); });
    ASSERT_TRUE(r.has_value()) << sql;
  }
  // Every reference due again, as new.
  void exec_reset() { exec("UPDATE premium_file_refs SET pending = 1, tries = 0, retry_at = 0"); }
  // Every reference pending again, tries and retry times kept.
  void exec_pending() { exec("UPDATE premium_file_refs SET pending = 1"); }
  std::int64_t number(const std::string& sql) {
    auto r = call([&](store::Connection& c) { return store::query_int64(c, sql); });
    EXPECT_TRUE(r.has_value()) << sql;
    return r.value_or(-1);
  }

  PictureSyncRequest request() {
    PictureSyncRequest r;
    r.dir = pictures_;
    r.user_id = tokens_.user_id;
    r.http = client_;
    r.account = core_;
    r.db = db_;
    r.key = key_;
    r.progress = [this](std::uint64_t n) { progress_.push_back(n); };
    return r;
  }
  PictureSyncResult sync() { return run(sync_pictures(request())); }

  std::string put_blob(const std::string& bytes) { return fake_.sync_put_blob(tokens_.user_id, bytes); }
  std::size_t backend_requests() {
    return fake_.requests_to("/v1/premium-blobs-download").size();
  }

  std::shared_ptr<store::AccountDb> db_;
  std::filesystem::path pictures_;
  common::Key32 key_ = picture_test_key();
  std::vector<std::uint64_t> progress_;
};

}  // namespace telv::sync::test
