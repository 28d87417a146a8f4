/*
 * Gives tests a keyed account database on disk and blocking access to it. Each helper wraps its
 * work in a job and waits for the result, so statements in a test take effect in the order
 * written. The access class opens nothing by itself: a class deriving from it must fill the shared
 * handle before the first call, as the ready-made test class does in its constructor.
 */
#pragma once
// A real account database on disk with its worker thread, for the sync engine's jobs.
#include "store/account_db.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace telv::sync::test {

// Calls into an account database's worker, and the reads and writes the sync tests share.
class SyncDbAccess {
 protected:
  template <class F>
  auto call(F job) {
    return store::db_call_blocking(db_, std::move(job));
  }

  void exec(const std::string& sql) {
    auto r = call([&](store::Connection& c) { return c.exec(sql); });
    // ASSERT leaves only this helper, so the calling test carries on after a failed statement.
    ASSERT_TRUE(r.has_value()) << sql << ": " << (r ? "" : store::describe(r.error()));
  }
  std::int64_t number(const std::string& sql) {
    auto r = call([&](store::Connection& c) { return store::query_int64(c, sql); });
    EXPECT_TRUE(r.has_value()) << sql;
    // A failed query also yields -1, but the failure is already recorded by then.
    return r ? *r : -1;
  }
  std::int64_t state(std::string_view key) {
    auto r = call([&](store::Connection& c) { return store::sync_state_read(c, key); });
    EXPECT_TRUE(r.has_value()) << key;
    return r ? *r : -1;
  }
  std::int64_t put(const std::string& kind, const std::string& id, const nlohmann::ordered_json& doc) {
    auto r = call([&](store::Connection& c) {
      return store::write_job([&](store::Connection& w) { return store::rows_put(w, kind, id, doc); })(c);
    });
    EXPECT_TRUE(r.has_value());
    return r ? *r : -1;
  }
  std::int64_t put(const std::string& kind, const std::string& id, const std::string& json) {
    return put(kind, id, nlohmann::ordered_json::parse(json));
  }
  // Without this overload a string literal would convert equally well to std::string and to a JSON
  // value, and the call would be ambiguous.
  std::int64_t put(const std::string& kind, const std::string& id, const char* json) {
    return put(kind, id, std::string(json));
  }
  std::optional<store::RowRecord> row(const std::string& kind, const std::string& id) {
    auto r = call([&](store::Connection& c) { return store::rows_get(c, kind, id); });
    EXPECT_TRUE(r.has_value());
    // Empty means no such row, or a failed read, which is recorded as well.
    return r ? *r : std::nullopt;
  }

  static std::shared_ptr<store::AccountDb> open_db(const std::filesystem::path& dir, std::uint8_t seed) {
    common::Bytes b(32);
    // The key depends on the seed alone: seed 3 gives 3, 8, 13 and so on up to 158.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i * 5);
    auto opened = store::open_account_db_thread(dir / "telv.db", common::Key32(b));
    if (!opened) throw std::runtime_error("account database did not open");
    return std::make_shared<store::AccountDb>(std::move(*opened));
  }

  std::shared_ptr<store::AccountDb> db_;
};

class SyncDbTest : public ::testing::Test, public SyncDbAccess {
 protected:
  // The directory member is built before this body runs, so its path is ready here.
  SyncDbTest() { db_ = open_db(dir_.path(), 3); }

  test_support::TempDir dir_;
};

}  // namespace telv::sync::test
