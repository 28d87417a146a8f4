#include "store/account_db.h"

#include "store/connection.h"
#include "store/schema.h"

#include <openssl/crypto.h>
#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace telv::store {

namespace {

constexpr int kSqliteNotADb = 26;

// Opens and keys the file and reads once: keying never fails by itself, so this first read is
// where a wrong key shows.
common::Result<Connection, StoreError> open_and_probe(const std::filesystem::path& path, const common::Key32& key) {
  auto conn = Connection::open(path);
  if (!conn) return conn;
  if (auto r = conn->apply_raw_key(key); !r) return common::fail(std::move(r.error()));

  // Until the probe passes, closing must not checkpoint or delete a write-ahead log found beside
  // the file, so that a file the key does not open is moved aside exactly as it was found.
  sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (auto probe = query_int64(*conn, "SELECT count(*) FROM sqlite_master"); !probe) {
    if (probe.error().code == kSqliteNotADb) return common::fail(StoreError::not_a_database(probe.error().message));
    return common::fail(std::move(probe.error()));
  }
  sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  return conn;
}

// Every page read from the file is decrypted and authenticated; the screens read the same synced
// documents request after request, so a page cache that holds them (SQLite's default is 2 MiB)
// spares that work on all but the first read.
constexpr const char* kPageCache = "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -65536;";

common::Result<Connection, StoreError> open_keyed(const std::filesystem::path& path, const common::Key32& key) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return common::fail(StoreError::described("create directory: " + ec.message()));

  auto conn = open_and_probe(path, key);
  if (!conn) return conn;
  auto r = conn->exec(std::string(
      "PRAGMA journal_mode = WAL;"
      "PRAGMA synchronous = NORMAL;"
      "PRAGMA foreign_keys = OFF;") + kPageCache);
  if (!r) return common::fail(std::move(r.error()));
  if (auto m = migrate_account_db(*conn); !m) return common::fail(std::move(m.error()));
  if (auto m = repair_kept_groups(*conn); !m) return common::fail(std::move(m.error()));
  return conn;
}

common::Result<Connection, StoreError> open_reader(const std::filesystem::path& path, const common::Key32& key) {
  auto conn = open_and_probe(path, key);
  if (!conn) return conn;
  if (auto r = conn->exec(kPageCache); !r) return common::fail(std::move(r.error()));
  if (auto r = conn->refuse_writes(); !r) return common::fail(std::move(r.error()));
  return conn;
}

// Runs one job or one step of idle work, whatever it throws caught.
template <class Work>
void run_guarded(Connection& conn, Work&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[telv-store] a job failed with an exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[telv-store] a job failed with an exception\n");
  }
  // Whatever a job left open (one that threw past its own guard) is rolled back, so that the
  // next job always starts outside any transaction.
  if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
}

// Runs the jobs of one queue on `conn` until nobody can send any more.
void serve(Connection& conn, JobReceiver& jobs) {
  while (auto job = jobs.receive()) run_guarded(conn, [&] { (*job)(conn); });
  conn.close();
}

// The same for a reading connection, which does the readers' idle work while no job waits.
void serve_reads(Connection& conn, JobReceiver& jobs) {
  std::uint64_t done = 0;
  const std::function<bool()> interrupted = [&jobs] { return jobs.interrupted(); };
  for (;;) {
    auto next = jobs.next(done);
    if (next.job) {
      run_guarded(conn, [&] { (*next.job)(conn); });
      continue;
    }
    if (!next.idle) break;
    bool finished = true;
    run_guarded(conn, [&] { finished = (*next.idle)(conn, interrupted); });
    // A step that stopped with nothing to stop for, or that threw, is not tried again.
    if (finished || !jobs.interrupted()) done = next.generation;
    // Nothing the idle work did may count as a refused write of the next job.
    (void)conn.take_refused_write();
  }
  conn.close();
}

}  // namespace

void db_open_and_serve(WorkerStart& start) {
  auto conn = open_keyed(start.path, start.key);
  start.key.wipe();
  if (!conn) {
    start.report.set_value(common::fail(std::move(conn.error())));
    return;
  }
  start.report.set_value({});
  serve(*conn, start.jobs);
}

void db_read_and_serve(ReaderStart& start) {
  auto conn = open_reader(start.path, start.key);
  start.key.wipe();
  if (!conn) {
    start.report.set_value(common::fail(std::move(conn.error())));
    return;
  }
  start.report.set_value({});
  serve_reads(*conn, *start.jobs);
}

void db_worker_main(std::unique_ptr<WorkerStart> start) {
  pthread_setname_np(pthread_self(), "telv-store");
  db_open_and_serve(*start);
}

namespace {

// The worker threads, joined once they have ended: at the next start of a worker, or when the
// program waits for all of them before it exits.
class WorkerThreads {
 public:
  bool start(std::move_only_function<void()> work) {
    std::lock_guard l(mu_);
    reap_locked();
    auto& entry = entries_.emplace_back();
    try {
      entry.thread = std::thread([this, &entry, work = std::move(work)]() mutable {
        work();
        std::lock_guard done(mu_);
        entry.done = true;
        cv_.notify_all();
      });
    } catch (const std::system_error&) {
      entries_.pop_back();
      return false;
    }
    return true;
  }

  bool wait_all(std::chrono::milliseconds limit) {
    std::unique_lock l(mu_);
    const bool all = cv_.wait_for(l, limit, [&] {
      return std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.done; });
    });
    reap_locked();
    return all;
  }

 private:
  struct Entry {
    std::thread thread;
    bool done = false;
  };
  void reap_locked() {
    // A finished worker only has its thread exit left to do, without the lock: joining is quick.
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      it->thread.join();
      it = entries_.erase(it);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::list<Entry> entries_;  // a list: a running thread holds a reference to its entry
};

WorkerThreads& worker_threads() {
  static WorkerThreads* threads = [] {
    // A worker that has just ended still runs its thread's exit, OpenSSL's per-thread clean-up
    // among it; racing OpenSSL's own clean-up at process exit, that corrupts the heap. So OpenSSL
    // is kept from cleaning up at exit when it starts here; when it started earlier, its exit
    // handler came first and runs after the wait below, exit handlers running in reverse order.
    // (A call without options would do nothing: OpenSSL returns at once for options it has done.)
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    std::atexit([] { (void)worker_threads().wait_all(std::chrono::seconds(2)); });
    return new WorkerThreads;  // never destroyed: workers may outlive exit
  }();
  return *threads;
}

}  // namespace

bool wait_for_store_workers(std::chrono::milliseconds limit) { return worker_threads().wait_all(limit); }

namespace {

// Starts the reading threads once the writer has opened and migrated the file. Their queue is
// left out when none opened: every read then goes to the writer, as it always may.
JobSender start_readers(const std::filesystem::path& path, const common::Key32& key) {
  auto channel = JobChannel::make();
  auto shared = std::make_shared<JobReceiver>(std::move(channel.receiver));
  std::vector<std::future<common::Result<void, StoreError>>> outcomes;
  for (int i = 0; i < kReaderConnections; ++i) {
    std::promise<common::Result<void, StoreError>> report;
    auto outcome = report.get_future();
    auto start = std::make_unique<ReaderStart>(std::move(report), shared, path, key);
    const bool started = worker_threads().start([start = std::move(start)]() mutable {
      pthread_setname_np(pthread_self(), "telv-store-read");
      db_read_and_serve(*start);
    });
    if (started) outcomes.push_back(std::move(outcome));
  }
  shared.reset();  // the threads hold the queue now
  int opened = 0;
  for (auto& outcome : outcomes) {
    try {
      auto r = outcome.get();
      if (r) {
        ++opened;
      } else {
        std::fprintf(stderr, "[telv-store] a reading connection did not open: %s\n", r.error().message.c_str());
      }
    } catch (const std::future_error&) {
    }
  }
  if (opened == 0) return {};
  return std::move(channel.sender);
}

}  // namespace

common::Result<AccountDb, StoreError> open_account_db_thread(const std::filesystem::path& path,
                                                             const common::Key32& key) {
  auto channel = JobChannel::make();
  std::promise<common::Result<void, StoreError>> report;
  auto outcome = report.get_future();
  // The key is copied once per connection, into the start block that its thread owns and wipes.
  auto start = std::make_unique<WorkerStart>(std::move(report), std::move(channel.receiver), path, key);
  const bool started = worker_threads().start([start = std::move(start)]() mutable { db_worker_main(std::move(start)); });
  if (!started) return common::fail(StoreError::unavailable());
  common::Result<void, StoreError> opened;
  try {
    opened = outcome.get();
  } catch (const std::future_error&) {
    return common::fail(StoreError::unavailable());
  }
  if (!opened) return common::fail(std::move(opened.error()));
  return AccountDb(std::move(channel.sender), path, start_readers(path, key));
}

}  // namespace telv::store
