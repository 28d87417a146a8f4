// Account database throughput: rows_put of 1 KB documents in write transactions of 500 rows,
// encrypted against unencrypted in the same run, and the cold open of an account database.
#include "bench_support.h"
#include "common/bytes.h"
#include "store/account_db.h"
#include "store/connection.h"
#include "store/schema.h"
#include "store/store_functions.h"
#include "store/transaction_guard.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace telv;
using namespace telv::store;
namespace fs = std::filesystem;

namespace {

constexpr int kRows = 100'000;
constexpr int kBatch = 500;

common::Key32 bench_key() {
  common::Bytes b(32);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return common::Key32(b);
}

fs::path fresh_dir(const char* what) {
  std::random_device rd;
  auto p = fs::temp_directory_path() / fmt::format("telv-bench-{}-{}", what, rd());
  fs::create_directories(p);
  return p;
}

// A study document of about 1 KB, different for every row.
nlohmann::ordered_json document(int i) {
  std::string notes;
  while (notes.size() < 900) notes += fmt::format("answer {} reviewed and marked; ", i + static_cast<int>(notes.size()));
  return {{"id", fmt::format("q-{:08}", i)},
          {"examId", "ex-1"},
          {"updatedAt", 1700000000000 + i},
          {"deletedAt", nullptr},
          {"correct", i % 3 == 0},
          {"notes", notes}};
}

// Opened the way the worker opens an account database, with or without the key.
Connection open_like_worker(const fs::path& path, const common::Key32* key) {
  auto conn = Connection::open(path);
  if (!conn) throw std::runtime_error(describe(conn.error()));
  if (key != nullptr) (void)conn->apply_raw_key(*key);
  (void)query_int64(*conn, "SELECT count(*) FROM sqlite_master");
  (void)conn->exec(
      "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = OFF; "
      "PRAGMA temp_store = MEMORY;");
  if (auto m = migrate_account_db(*conn); !m) throw std::runtime_error(describe(m.error()));
  return std::move(*conn);
}

// Built before timing starts so that only the store's own work is measured.
const std::vector<nlohmann::ordered_json>& documents() {
  static const std::vector<nlohmann::ordered_json> docs = [] {
    std::vector<nlohmann::ordered_json> v;
    for (int i = 0; i < 1000; ++i) v.push_back(document(i));
    return v;
  }();
  return docs;
}

double put_rows_seconds(Connection& conn) {
  const auto& docs = documents();
  const auto start = std::chrono::steady_clock::now();
  for (int b = 0; b < kRows / kBatch; ++b) {
    auto guard = TransactionGuard::begin(conn, TransactionGuard::Mode::Immediate);
    for (int i = b * kBatch; i < (b + 1) * kBatch; ++i) {
      if (!rows_put(conn, "question_state", fmt::format("q-{:08}", i), docs[static_cast<std::size_t>(i % 1000)])) throw std::runtime_error("put");
    }
    if (!guard->commit()) throw std::runtime_error("commit");
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RowsPut100kEncryptedVsPlain(benchmark::State& state) {
  const auto key = bench_key();
  double enc_total = 0;
  double plain_total = 0;
  for (auto _ : state) {
    const auto dir = fresh_dir("rows");
    {
      Connection enc = open_like_worker(dir / "enc.db", &key);
      Connection plain = open_like_worker(dir / "plain.db", nullptr);
      const double e = put_rows_seconds(enc);
      const double p = put_rows_seconds(plain);
      enc_total += e;
      plain_total += p;
      state.SetIterationTime(e + p);
    }
    fs::remove_all(dir);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["encrypted_rows_per_s"] = kRows * n / enc_total;
  state.counters["plain_rows_per_s"] = kRows * n / plain_total;
  state.counters["encrypted_over_plain_time"] = enc_total / plain_total;
}
BENCHMARK(BM_RowsPut100kEncryptedVsPlain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// rows_put of 100,000 answer documents ("sessionAnswers", about 200 bytes, 20 to a session) in
// batches of 500 into an encrypted database with its document indexes and the answers' facts,
// against the same database with them dropped, in the same run: "indexed_over_plain" is what
// they cost a write. With "sessions_1" their practice sessions are written first (untimed), so
// that each answer also joins its question's kept groups, as every answer of a real quiz does.
double put_answers_seconds(Connection& conn, bool sessions) {
  if (sessions) {
    auto guard = TransactionGuard::begin(conn, TransactionGuard::Mode::Immediate);
    for (int s = 0; s < kRows / 20; ++s) {
      const std::string session = fmt::format("s-{:06}", s);
      const nlohmann::ordered_json doc = {
          {"id", session}, {"examId", "ex-1"}, {"mode", "practice"}, {"startedAt", 1700000000000 + s}};
      if (!rows_put(conn, "sessions", session, doc)) throw std::runtime_error("put");
    }
    if (!guard->commit()) throw std::runtime_error("commit");
  }
  const auto start = std::chrono::steady_clock::now();
  for (int b = 0; b < kRows / kBatch; ++b) {
    auto guard = TransactionGuard::begin(conn, TransactionGuard::Mode::Immediate);
    for (int i = b * kBatch; i < (b + 1) * kBatch; ++i) {
      const std::string session = fmt::format("s-{:06}", i / 20);
      const std::string id = fmt::format("{}-{:03}", session, i % 20);
      const nlohmann::ordered_json doc = {{"id", id},           {"sessionId", session},
                                          {"questionId", fmt::format("q-{}", (i * 37) % 10'000)},
                                          {"orderIndex", i % 20}, {"selectedOptionId", "o"},
                                          {"isCorrect", i % 3 != 0}, {"answeredAt", 1700000000000 + i}};
      if (!rows_put(conn, "sessionAnswers", id, doc)) throw std::runtime_error("put");
    }
    if (!guard->commit()) throw std::runtime_error("commit");
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_AnswerPutsWithAndWithoutDocumentIndexes(benchmark::State& state) {
  const auto key = bench_key();
  double indexed_total = 0, plain_total = 0;
  for (auto _ : state) {
    const auto dir = fresh_dir("answers");
    {
      Connection indexed = open_like_worker(dir / "indexed.db", &key);
      Connection plain = open_like_worker(dir / "plain.db", &key);
      // The page cache the account worker runs with.
      for (Connection* c : {&indexed, &plain}) (void)c->exec("PRAGMA cache_size = -65536;");
      // Every index made from a document member, and every trigger that keeps a table of facts
      // beside the documents, so only the schema's own keys remain.
      std::vector<std::string> drop;
      {
        auto names = plain.prepare("SELECT type || ' ' || name FROM sqlite_master WHERE tbl_name = 'rows' AND "
                                   "((type = 'index' AND sql LIKE '%json_extract%') OR type = 'trigger')");
        while (names && names->step().value_or(false)) drop.push_back(names->column_text(0).value_or(""));
      }
      for (const auto& n : drop) (void)plain.exec("DROP " + n);
      const double i = put_answers_seconds(indexed, state.range(0) != 0);
      const double p = put_answers_seconds(plain, state.range(0) != 0);
      indexed_total += i;
      plain_total += p;
      state.SetIterationTime(i + p);
    }
    fs::remove_all(dir);
  }
  state.counters["indexed_rows_per_s"] = kRows * static_cast<double>(state.iterations()) / indexed_total;
  state.counters["indexed_over_plain"] = indexed_total / plain_total;
}
BENCHMARK(BM_AnswerPutsWithAndWithoutDocumentIndexes)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"sessions"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

using bench::wait_closed;

// Open through the worker (thread start, key, probe, pragmas, migrations) of: a file that does not
// exist yet (all ten steps run), and a current file holding 100k rows.
void BM_ColdOpen(benchmark::State& state) {
  const bool filled = state.range(0) != 0;
  const auto key = bench_key();
  const auto dir = fresh_dir("open");
  const auto path = dir / "accounts" / "u" / "telv.db";
  if (filled) {
    fs::create_directories(path.parent_path());
    Connection conn = open_like_worker(path, &key);
    put_rows_seconds(conn);
  }
  for (auto _ : state) {
    if (!filled) {
      state.PauseTiming();
      fs::remove_all(path.parent_path());
      state.ResumeTiming();
    }
    auto db = open_account_db_thread(path, key);
    if (!db) {
      state.SkipWithError(describe(db.error()).c_str());
      break;
    }
    state.PauseTiming();
    { AccountDb gone = std::move(*db); }
    wait_closed();
    state.ResumeTiming();
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ColdOpen)->Arg(0)->Arg(1)->ArgNames({"rows_100k"})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
