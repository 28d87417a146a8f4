#pragma once
// Helpers shared by the benchmark programs.
#include "common/bytes.h"
#include "store/account_db.h"
#include "store/connection.h"
#include "store/schema.h"

#include <fmt/format.h>

#include <memory>
#include <random>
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

}  // namespace telv::bench
