#pragma once
// Shared pieces of the store tests: a temporary directory, fixed keys, and a raw keyed connection
// for building fixture files the way an older program would have left them.
#include "common/bytes.h"
#include "store/connection.h"
#include "store/schema.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>
#include <string_view>

namespace telv::store::testing {

using telv::test_support::TempDir;

inline common::Key32 test_key(std::uint8_t seed) {
  common::Bytes b(32);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return common::Key32(b);
}

// A connection keyed (and probed) like the worker's, without pragmas or migrations.
inline Connection open_raw(const std::filesystem::path& path, const common::Key32& key) {
  std::filesystem::create_directories(path.parent_path());
  auto conn = Connection::open(path);
  EXPECT_TRUE(conn.has_value());
  EXPECT_TRUE(conn->apply_raw_key(key).has_value());
  EXPECT_TRUE(query_int64(*conn, "SELECT count(*) FROM sqlite_master").has_value());
  return std::move(*conn);
}

// Leaves a file at `version` built by the steps an older program had run.
inline void build_at_version(Connection& conn, std::int64_t version) {
  for (std::int64_t s = 0; s < version; ++s) {
    ASSERT_TRUE(conn.exec(std::string(schema_steps()[static_cast<std::size_t>(s)])).has_value()) << "step " << s;
  }
  ASSERT_TRUE(conn.exec("PRAGMA user_version = " + std::to_string(version) + ";").has_value());
}

inline std::string read_prefix(const std::filesystem::path& p, std::size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// Threads of this process named `name`: "telv-store" runs one per open account database,
// "telv-store-read" a few.
inline int count_store_threads(std::string_view name = "telv-store") {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    if (comm == name) ++n;
  }
  return n;
}

// Workers close their databases on their own threads once the last handle is gone; when none
// is to remain, neither may a reading thread.
inline bool wait_for_store_threads(int n) {
  auto settled = [n] { return count_store_threads() == n && (n > 0 || count_store_threads("telv-store-read") == 0); };
  for (int i = 0; i < 500 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return settled();
}

}  // namespace telv::store::testing
