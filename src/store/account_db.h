#pragma once
// One open account database: a dedicated "telv-store" thread holds the only writing connection
// and runs the jobs sent to it one at a time, in the order they were sent. Beside it, a few
// "telv-store-read" threads each hold a reading connection to the same write-ahead-logged file,
// so that a long screen read never holds a write behind it. AccountDb is the way in.
#include "common/bytes.h"
#include "common/result.h"
#include "store/job_channel.h"
#include "store/store_error.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

namespace telv::store {

// The handle to an open account database: a sending end of its worker's job channel and the
// database path. Every copy keeps the worker alive; the worker closes the database once the last
// copy is gone and the jobs already sent have run.
class AccountDb {
 public:
  AccountDb(JobSender sender, std::filesystem::path path, JobSender readers = {})
      : sender_(std::move(sender)), readers_(std::move(readers)), path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  // Queues a job for the writing worker; the job comes back undelivered when it has ended.
  common::Result<void, DbJob> send(DbJob job) const { return sender_.send(std::move(job)); }

  // Queues a job for the first free reading connection (whose statements may not change
  // anything); the job comes back undelivered when there are none.
  common::Result<void, DbJob> send_read(DbJob job) const { return readers_.send(std::move(job)); }

  // Hands each reading connection work to do while no read waits (job_channel.h), in place of
  // what it had; the writer never does any. False when there is no reading connection.
  bool set_reader_idle_work(IdleWork work) const { return readers_.set_idle_work(std::move(work)); }

 private:
  JobSender sender_;
  JobSender readers_;  // empty when no reading connection could be opened
  std::filesystem::path path_;
};

// How many reading connections an account database keeps: a long read (analytics) and a quick
// one (the screen the user moves to meanwhile) never wait for each other.
inline constexpr int kReaderConnections = 2;

// What the worker thread is started with.
struct WorkerStart {
  std::promise<common::Result<void, StoreError>> report;
  JobReceiver jobs;
  std::filesystem::path path;
  common::Key32 key;
};

// Starts the worker for the database at `path` keyed with `key` and waits for it to report the
// open. NotADatabase means the key does not open the file.
common::Result<AccountDb, StoreError> open_account_db_thread(const std::filesystem::path& path,
                                                             const common::Key32& key);

// Body of the worker thread: names it and runs db_open_and_serve. The start block arrives by
// pointer, so the one copy of the key it holds is the one that gets wiped.
void db_worker_main(std::unique_ptr<WorkerStart> start);

// Opens, keys, probes, configures and migrates the database, reports the outcome, then serves jobs
// until nobody can send any more. The key is wiped once the open has ended, on every path.
void db_open_and_serve(WorkerStart& start);

// What a reading thread is started with: the readers share one queue.
struct ReaderStart {
  std::promise<common::Result<void, StoreError>> report;
  std::shared_ptr<JobReceiver> jobs;
  std::filesystem::path path;
  common::Key32 key;
};

// Opens a reading connection to a database the writer has already opened and migrated, reports
// the outcome, then serves read jobs until nobody can send any more.
void db_read_and_serve(ReaderStart& start);

// Waits until every worker thread started so far has closed its database and ended, at most
// `limit`; true when all have. The program calls it before it returns from its run, so that no
// worker is still closing a database while the process's exit handlers tear down the crypto
// library under it.
bool wait_for_store_workers(std::chrono::milliseconds limit);

}  // namespace telv::store
