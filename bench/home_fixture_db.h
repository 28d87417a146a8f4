#pragma once
// The home fixture's history (tests/support/home_fixture.h) written once per scale into an
// encrypted account database of its own, opened through the worker, for the benchmarks that read
// screens over it. Built on first use and kept for the whole run.
#include "bench_support.h"
#include "common/bytes.h"
#include "store/account_db.h"
#include "store/db_call.h"
#include "support/home_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace telv::bench {

inline constexpr std::int64_t kHomeNow = testing::home_now_ms;
inline constexpr const char* kHomeToday = testing::home_today;

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

struct HomeDb {
  std::filesystem::path dir;
  std::shared_ptr<store::AccountDb> db;

  explicit HomeDb(int scale) {
    char tmpl[] = "/tmp/telv-bench-home-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) die("mkdtemp failed");
    dir = tmpl;
    auto opened = store::open_account_db_thread(dir / "telv.db", common::Key32(common::Bytes(32, 9)));
    if (!opened) die("open failed: " + store::describe(opened.error()));
    db = std::make_shared<store::AccountDb>(std::move(*opened));
    const auto shape = testing::home_fixture_shape(scale, kHomeToday, kHomeNow);
    auto written = store::db_call_blocking(db, [&](store::Connection& c) { return testing::write_home_fixture(c, shape); });
    if (!written) die("fixture failed: " + store::describe(written.error()));
  }
  ~HomeDb() {
    db.reset();
    remove_when_closed(dir);
  }
};

inline HomeDb& home_db(int scale) {
  static std::map<int, std::unique_ptr<HomeDb>> dbs;
  auto& slot = dbs[scale];
  if (!slot) slot = std::make_unique<HomeDb>(scale);
  return *slot;
}

}  // namespace telv::bench
