// Reads beside the writing worker: a long read never holds a write behind it, a read sees one
// committed state, and work sent as a read that writes after all still lands, once.
#include "store/account_db.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <chrono>
#include <future>
#include <thread>

using namespace telv;
using namespace telv::store;
using namespace telv::store::testing;

namespace {

using Count = common::Result<std::int64_t, StoreError>;

// Long enough that a worker which cannot serve the other side at the same time fails the test
// rather than hanging it; never reached when the two run side by side.
constexpr auto kPatience = std::chrono::seconds(20);

class ReadingConnections : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_account_db_thread(dir_.path() / "telv.db", test_key(3));
    ASSERT_TRUE(opened.has_value());
    db_ = std::make_shared<AccountDb>(std::move(*opened));
  }
  void TearDown() override {
    db_.reset();
    EXPECT_TRUE(wait_for_store_threads(0));
  }
  Count count_notes() {
    return db_read_blocking(db_, [](Connection& c) { return query_int64(c, "SELECT count(*) FROM rows WHERE kind = 'note'"); });
  }

  TempDir dir_;
  std::shared_ptr<AccountDb> db_;
};

TEST_F(ReadingConnections, EachAccountDatabaseHasItsReadingThreads) {
  EXPECT_EQ(count_store_threads("telv-store-read"), kReaderConnections);
}

TEST_F(ReadingConnections, AWriteIsAnsweredWhileALongReadIsStillRunning) {
  std::promise<void> started, written;
  auto read_started = started.get_future();
  auto written_seen = written.get_future();
  // The read holds its connection until the write has been answered.
  auto read = std::async(std::launch::async, [&] {
    return db_read_blocking(db_, [&](Connection& c) -> Count {
      const auto before = query_int64(c, "SELECT count(*) FROM rows WHERE kind = 'note'");
      started.set_value();
      if (written_seen.wait_for(kPatience) != std::future_status::ready) return common::fail(StoreError::described("write held"));
      // Still the state the read began with, although the write has committed meanwhile.
      const auto after = query_int64(c, "SELECT count(*) FROM rows WHERE kind = 'note'");
      if (!before || !after || *before != *after) return common::fail(StoreError::described("snapshot moved"));
      return *after;
    });
  });
  ASSERT_EQ(read_started.wait_for(kPatience), std::future_status::ready);
  auto put = db_call_blocking(db_, write_job([](Connection& c) { return rows_put(c, "note", "n1", {{"n", 1}}); }));
  ASSERT_TRUE(put.has_value());
  written.set_value();
  auto seen = read.get();
  ASSERT_TRUE(seen.has_value()) << seen.error().message;
  EXPECT_EQ(*seen, 0);
  // A read sent after the write's answer sees it.
  EXPECT_EQ(count_notes().value(), 1);
}

TEST_F(ReadingConnections, AReadNeverSeesAHalfWrittenTransaction) {
  std::promise<void> half, finish;
  auto half_done = half.get_future();
  auto go_on = finish.get_future().share();
  auto writer = std::async(std::launch::async, [&] {
    return db_call_blocking(db_, write_job([&](Connection& c) -> common::Result<std::int64_t, StoreError> {
      TELV_TRY(rows_put(c, "note", "a", {{"n", 1}}));
      half.set_value();
      go_on.wait_for(kPatience);
      return rows_put(c, "note", "b", {{"n", 2}});
    }));
  });
  ASSERT_EQ(half_done.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(count_notes().value(), 0);
  finish.set_value();
  ASSERT_TRUE(writer.get().has_value());
  EXPECT_EQ(count_notes().value(), 2);
}

TEST_F(ReadingConnections, WorkThatWritesAfterAllRunsAgainOnTheWriterAndLandsOnce) {
  // Writes a setting the first time it is missing, as a screen does on first use.
  struct Case {
    const char* name;
    const char* write;
  };
  const Case cases[] = {
      {"a plain insert", "INSERT INTO device_settings(key, value) VALUES ('lane', 'x')"},
      {"its own transaction", "BEGIN IMMEDIATE; INSERT INTO device_settings(key, value) VALUES ('lane', 'x'); COMMIT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_call_blocking(db_, [](Connection& conn) { return conn.exec("DELETE FROM device_settings"); }));
    std::atomic<int> runs{0};
    auto lane = db_read_blocking(db_, [&](Connection& conn) -> common::Result<std::string, StoreError> {
      ++runs;
      auto got = TELV_TRY(device_setting_get(conn, "lane"));
      if (got) return *got;
      TELV_TRY(conn.exec(c.write));
      return std::string("made");
    });
    ASSERT_TRUE(lane.has_value()) << lane.error().message;
    EXPECT_EQ(*lane, "made");
    EXPECT_EQ(runs.load(), 2);
    auto stored = db_read_blocking(db_, [](Connection& conn) { return device_setting_get(conn, "lane"); });
    EXPECT_EQ(stored.value(), std::optional<std::string>("x"));
  }
  // A read that only reads runs once.
  std::atomic<int> runs{0};
  ASSERT_TRUE(db_read_blocking(db_, [&](Connection& c) {
    ++runs;
    return query_int64(c, "SELECT count(*) FROM rows");
  }));
  EXPECT_EQ(runs.load(), 1);
}

// Idle work runs on each reading connection and never on the writer; it steps aside for every read
// that arrives (the read is answered while the work is unfinished) and goes on afterwards where it
// stopped, until it is done; a new piece of work is done afresh; dropping the last handle ends the
// readers even in the middle of it.
TEST_F(ReadingConnections, IdleWorkStepsAsideForEveryReadAndGoesOnAfterIt) {
  std::mutex mu;
  std::condition_variable changed;
  std::map<sqlite3*, int> steps;     // steps begun per connection
  std::map<sqlite3*, int> finished;  // pieces of work done per connection
  std::atomic<bool> may_finish{false};
  const auto work = [&](int generation) {
    return [&, generation](Connection& c, const std::function<bool()>& interrupted) {
      {
        std::lock_guard l(mu);
        ++steps[c.raw()];
      }
      changed.notify_all();
      // A long step: it only ends when a job waits, or once allowed to finish (outlasting the
      // test's patience otherwise).
      const auto until = std::chrono::steady_clock::now() + 2 * kPatience;
      while (!may_finish && std::chrono::steady_clock::now() < until) {
        if (interrupted()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::lock_guard l(mu);
      finished[c.raw()] += generation;
      changed.notify_all();
      return true;
    };
  };
  const auto wait_until = [&](auto&& done) {
    std::unique_lock l(mu);
    return changed.wait_for(l, kPatience, done);
  };
  ASSERT_TRUE(db_->set_reader_idle_work(work(1)));
  ASSERT_TRUE(wait_until([&] { return steps.size() == static_cast<std::size_t>(kReaderConnections); }));

  // Both readers are inside their work: reads and a write are answered all the same.
  for (int i = 0; i < 3; ++i) {
    auto read = std::async(std::launch::async, [&] { return count_notes(); });
    ASSERT_EQ(read.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(read.get().value(), i);
    ASSERT_TRUE(db_call_blocking(db_, write_job([i](Connection& c) { return rows_put(c, "note", std::to_string(i), {{"n", i}}); })));
  }
  auto writer = db_call_blocking(db_, [](Connection& c) -> common::Result<sqlite3*, StoreError> { return c.raw(); });
  ASSERT_TRUE(writer.has_value());
  const auto begun = [&] {
    int n = 0;
    for (const auto& [conn, count] : steps) n += count;
    return n;
  };
  // The readers that stepped aside begin again after the reads.
  ASSERT_TRUE(wait_until([&] { return begun() > kReaderConnections; }));
  {
    std::lock_guard l(mu);
    EXPECT_TRUE(finished.empty());
    EXPECT_FALSE(steps.contains(*writer));
  }
  may_finish = true;
  ASSERT_TRUE(wait_until([&] { return finished.size() == static_cast<std::size_t>(kReaderConnections); }));

  // Done is done: a read later does not start it again; new work is done afresh on each reader.
  std::map<sqlite3*, int> steps_done;
  {
    std::lock_guard l(mu);
    steps_done = steps;
  }
  EXPECT_EQ(count_notes().value(), 3);
  ASSERT_TRUE(db_->set_reader_idle_work(work(10)));
  ASSERT_TRUE(wait_until([&] {
    return std::all_of(finished.begin(), finished.end(), [](const auto& f) { return f.second == 11; });
  }));
  {
    std::lock_guard l(mu);
    for (const auto& [conn, n] : steps) EXPECT_EQ(n, steps_done[conn] + 1);
  }

  // Work that never ends is cut short when the last handle goes (TearDown waits for the threads).
  may_finish = false;
  int before = 0;
  {
    std::lock_guard l(mu);
    before = begun();
  }
  ASSERT_TRUE(db_->set_reader_idle_work(work(100)));
  ASSERT_TRUE(wait_until([&] { return begun() == before + kReaderConnections; }));
}

TEST(ReadingConnectionsAbsent, ReadsGoToTheWriterWhenThereAreNone) {
  TempDir dir;
  Connection conn = open_raw(dir.path() / "telv.db", test_key(4));
  ASSERT_TRUE(migrate_account_db(conn).has_value());
  // A writer alone, as when no reading connection could be opened.
  auto ch = JobChannel::make();
  std::thread worker([&conn, jobs = std::move(ch.receiver)]() mutable {
    while (auto job = jobs.receive()) (*job)(conn);
  });
  auto db = std::make_shared<AccountDb>(std::move(ch.sender), dir.path() / "telv.db");
  std::atomic<int> runs{0};
  auto put = db_read_blocking(db, [&](Connection& c) {
    ++runs;
    return rows_put(c, "note", "n", {{"n", 1}});
  });
  EXPECT_TRUE(put.has_value());
  EXPECT_EQ(runs.load(), 1);
  db.reset();
  worker.join();
  EXPECT_EQ(query_int64(conn, "SELECT count(*) FROM rows").value(), 1);
}

}  // namespace
