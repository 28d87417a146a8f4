#pragma once
// The study tests' smallest real thing: an account database (SQLCipher, full schema) in a
// temporary directory, used on the test's own thread the way a database job uses it.
#include "common/bytes.h"
#include "store/connection.h"
#include "store/schema.h"
#include "study/quiz/session_record.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace telv::study::testing {

using telv::test_support::TempDir;

inline store::Connection open_study_db(const std::filesystem::path& path) {
  auto conn = store::Connection::open(path);
  EXPECT_TRUE(conn.has_value());
  EXPECT_TRUE(conn->apply_raw_key(common::Key32(common::Bytes(32, 3))).has_value());
  EXPECT_TRUE(store::migrate_account_db(*conn).has_value());
  return std::move(*conn);
}

// A session of exam "e1" with the fields every record needs; tests set the rest.
inline Session session_of(std::string id, std::string mode, std::string scope, std::string status,
                          std::string reveal = "each") {
  Session s;
  s.id = std::move(id);
  s.exam_id = "e1";
  s.mode = std::move(mode);
  s.scope_id = std::move(scope);
  s.status = std::move(status);
  s.reveal = std::move(reveal);
  return s;
}

class StudyDb : public ::testing::Test {
 protected:
  TempDir dir_;
  store::Connection db_ = open_study_db(dir_.path() / "telv.db");

  void exec(const std::string& sql) {
    auto r = db_.exec(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << (r ? "" : store::describe(r.error()));
  }

  std::int64_t count(const std::string& sql) {
    auto v = store::query_int64(db_, sql);
    EXPECT_TRUE(v.has_value()) << sql;
    return v.value_or(-1);
  }

  // The stored data of one `rows` document, or null when there is none.
  nlohmann::ordered_json row(const std::string& kind, const std::string& id) {
    auto s = db_.prepare("SELECT data FROM rows WHERE kind = ?1 AND id = ?2");
    EXPECT_TRUE(s.has_value());
    s->bind(1, std::string_view(kind)).bind(2, std::string_view(id));
    auto has = s->step();
    if (!has || !*has) return nullptr;
    return nlohmann::ordered_json::parse(*s->column_text(0));
  }
};

// Sets TZ for the life of the object and puts the previous value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace telv::study::testing
