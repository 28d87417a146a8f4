#pragma once
// Helpers shared by the benchmark programs.
#include "common/bytes.h"
#include "store/account_db.h"
#include "store/connection.h"
#include "store/schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>
#include <stdexcept>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace telv::bench {

using Seconds = std::chrono::duration<double>;

template <class F>
Seconds timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::steady_clock::now() - start;
}

// A worker closes its database after its last handle is gone and checkpoints into the file as it
// does, so the file is only gone for good once every worker has ended.
inline void wait_closed() { (void)store::wait_for_store_workers(std::chrono::minutes(1)); }

inline void remove_when_closed(const std::filesystem::path& dir) {
  wait_closed();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// Throws, so a benchmark whose set-up fails stops instead of timing nothing.
inline void must(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// An account database (full schema) in its own temporary folder, removed with the object.
struct BenchDb {
  std::filesystem::path dir;
  store::Connection conn;
  ~BenchDb() {
    conn.close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// A new folder under the system temporary directory (the caller removes it).
inline std::filesystem::path make_temp_dir() {
  std::string t = (std::filesystem::temp_directory_path() / "telv-bench-XXXXXX").string();
  must(mkdtemp(t.data()) != nullptr, "temporary directory");
  return t;
}

// The value at fraction `p` of the sorted samples (0 for none).
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

inline std::unique_ptr<BenchDb> open_bench_db(const std::string& what) {
  std::random_device rd;
  auto db = std::make_unique<BenchDb>();
  db->dir = std::filesystem::temp_directory_path() / fmt::format("telv-bench-{}-{}", what, rd());
  std::filesystem::create_directories(db->dir);
  auto conn = store::Connection::open(db->dir / "telv.db");
  must(conn.has_value(), "open");
  must(conn->apply_raw_key(common::Key32(common::Bytes(32, 9))).has_value(), "key");
  must(store::migrate_account_db(*conn).has_value(), "migrate");
  db->conn = std::move(*conn);
  return db;
}

// Steps through every row of `sql` and counts them: the bare read a figure is set against.
inline std::int64_t read_all_rows(store::Connection& c, std::string_view sql) {
  auto stmt = c.prepare_cached(sql);
  must(stmt.has_value(), "reference read");
  std::int64_t n = 0;
  while (stmt->step().value()) ++n;
  return n;
}

// One json_extract pass over every answer document: the members the answer statements read most.
inline constexpr std::string_view kAnswersScanSql =
    "SELECT json_extract(data, '$.questionId'), json_extract(data, '$.sessionId'), json_extract(data, "
    "'$.isCorrect'), json_extract(data, '$.answeredAt') FROM rows WHERE kind = 'sessionAnswers'";

}  // namespace telv::bench
