#pragma once
// The queue between an account database's callers and its worker: unbounded, first in first out,
// any number of senders and one receiver. The worker learns that nobody can send any more when
// the last sender is gone; a sender learns that the worker has gone when a send comes back.
#include "common/result.h"
#include "store/connection.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace telv::store {


// One piece of work with exclusive use of the connection. It owns everything it captured,
// including where its answer goes, and is run at most once.
using DbJob = std::move_only_function<void(Connection&)>;

// Work that each receiving connection does for itself while no job waits, in steps: a step stops
// as soon as `interrupted` answers true (a job waits, or nobody can send any more) and returns
// false, to go on where it stopped at the next idle moment; it returns true once there is nothing
// left to do for this connection. A job never waits behind it for more than the step's next look
// at `interrupted`.
using IdleWork = std::function<bool(Connection&, const std::function<bool()>& interrupted)>;

namespace detail {
struct JobQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<DbJob> jobs;
  std::size_t senders = 0;
  bool receiver_gone = false;
  std::shared_ptr<const IdleWork> idle;
  std::uint64_t idle_generation = 0;  // one more with each idle work handed in
};
}  // namespace detail

// A copyable sending end; each copy counts as one sender.
class JobSender {
 public:
  JobSender() = default;
  JobSender(const JobSender& o);
  JobSender& operator=(const JobSender& o);
  JobSender(JobSender&& o) noexcept = default;
  JobSender& operator=(JobSender&& o) noexcept;
  ~JobSender();

  // Queues the job, or gives it back undelivered when the receiver has gone.
  common::Result<void, DbJob> send(DbJob job) const;

  // Hands every receiving connection `work` to do while idle, in place of any given before (each
  // connection does the new one afresh). False when the receiver has gone.
  bool set_idle_work(IdleWork work) const;

 private:
  friend struct JobChannel;
  explicit JobSender(std::shared_ptr<detail::JobQueue> q);
  void release();
  std::shared_ptr<detail::JobQueue> q_;
};

// The receiving end. Dropping it refuses every later send and releases the queued jobs unrun.
class JobReceiver {
 public:
  JobReceiver() = default;
  JobReceiver(JobReceiver&&) noexcept = default;
  JobReceiver& operator=(JobReceiver&& o) noexcept;
  JobReceiver(const JobReceiver&) = delete;
  JobReceiver& operator=(const JobReceiver&) = delete;
  ~JobReceiver();

  // The next job in order of sending; waits while the queue is empty and a sender exists.
  // Nothing once the queue is empty and every sender is gone.
  std::optional<DbJob> receive();

  // What a receiving connection does next: a job; else, when idle work newer than `done` is
  // there, that work (at once, without waiting); else it waits as receive() does. Closed once the
  // queue is empty and every sender is gone.
  struct Next {
    std::optional<DbJob> job;
    std::shared_ptr<const IdleWork> idle;
    std::uint64_t generation = 0;
  };
  Next next(std::uint64_t done);
  // Whether a job waits, or nobody can send any more: idle work stops for either.
  bool interrupted() const;

 private:
  friend struct JobChannel;
  explicit JobReceiver(std::shared_ptr<detail::JobQueue> q) : q_(std::move(q)) {}
  void close();
  std::shared_ptr<detail::JobQueue> q_;
};

struct JobChannel {
  JobSender sender;
  JobReceiver receiver;
  static JobChannel make();
};

}  // namespace telv::store
