#pragma once
// The queue between an account database's callers and its worker: unbounded, first in first out,
// any number of senders and one receiver. The worker learns that nobody can send any more when
// the last sender is gone; a sender learns that the worker has gone when a send comes back.
#include "common/result.h"
#include "store/connection.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace telv::store {


// One piece of work with exclusive use of the connection. It owns everything it captured,
// including where its answer goes, and is run at most once.
using DbJob = std::move_only_function<void(Connection&)>;

namespace detail {
struct JobQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<DbJob> jobs;
  std::size_t senders = 0;
  bool receiver_gone = false;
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
