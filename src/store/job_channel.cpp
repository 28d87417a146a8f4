/*
 * Passes jobs from any number of senders to one receiver through a JobQueue they share, whose
 * mutex guards its fields. A sender pushes under the lock and wakes the receiver after releasing
 * it. The receiver takes waiting jobs before idle work, and reports the end only once the queue is
 * empty and the sender count is zero.
 */
#include "store/job_channel.h"

#include <utility>

namespace telv::store {

JobSender::JobSender(std::shared_ptr<detail::JobQueue> q) : q_(std::move(q)) {
  std::lock_guard l(q_->mu);
  ++q_->senders;
}

JobSender::JobSender(const JobSender& o) : q_(o.q_) {
  if (q_) {
    std::lock_guard l(q_->mu);
    ++q_->senders;
  }
}

JobSender& JobSender::operator=(const JobSender& o) {
  if (this != &o) {
    // The copy is counted before the old queue is released, so when both ends share one queue the
    // count cannot touch zero in between.
    JobSender copy(o);
    release();
    q_ = std::move(copy.q_);
  }
  return *this;
}

JobSender& JobSender::operator=(JobSender&& o) noexcept {
  if (this != &o) {
    release();
    // The count stays as it is: the moved pointer takes over the share that `o` held.
    q_ = std::move(o.q_);
  }
  return *this;
}

JobSender::~JobSender() { release(); }

void JobSender::release() {
  if (!q_) return;
  bool last = false;
  {
    std::lock_guard l(q_->mu);
    last = --q_->senders == 0;
  }
  if (last) q_->cv.notify_all();
  q_.reset();
}

common::Result<void, DbJob> JobSender::send(DbJob job) const {
  if (!q_) return common::fail(std::move(job));
  {
    std::lock_guard l(q_->mu);
    // Tested under the lock that close() holds while emptying the queue, so no job can slip in
    // afterwards and be stranded.
    if (q_->receiver_gone) return common::fail(std::move(job));
    q_->jobs.push_back(std::move(job));
  }
  q_->cv.notify_one();
  return {};
}

bool JobSender::set_idle_work(IdleWork work) const {
  if (!q_) return false;
  {
    std::lock_guard l(q_->mu);
    if (q_->receiver_gone) return false;
    q_->idle = std::make_shared<const IdleWork>(std::move(work));
    ++q_->idle_generation;
  }
  q_->cv.notify_all();
  return true;
}

JobReceiver& JobReceiver::operator=(JobReceiver&& o) noexcept {
  if (this != &o) {
    close();
    q_ = std::move(o.q_);
  }
  return *this;
}

JobReceiver::~JobReceiver() { close(); }

void JobReceiver::close() {
  if (!q_) return;
  std::deque<DbJob> unrun;
  {
    std::lock_guard l(q_->mu);
    q_->receiver_gone = true;
    unrun.swap(q_->jobs);
  }
  // Released outside the lock: a job may hold a sender of this very channel.
  unrun.clear();
  q_.reset();
}

std::optional<DbJob> JobReceiver::receive() {
  if (!q_) return std::nullopt;
  std::unique_lock l(q_->mu);
  q_->cv.wait(l, [&] { return !q_->jobs.empty() || q_->senders == 0; });
  // Jobs still queued when the last sender goes are handed out first; only then does this report
  // the end.
  if (q_->jobs.empty()) return std::nullopt;
  DbJob job = std::move(q_->jobs.front());
  q_->jobs.pop_front();
  return job;
}

JobReceiver::Next JobReceiver::next(std::uint64_t done) {
  if (!q_) return {};
  std::unique_lock l(q_->mu);
  // Generations start at 0 and the first set_idle_work makes 1, so a receiver passing 0 gets that
  // work, and one passing 1 waits for the next.
  const auto idle_due = [&] { return q_->idle != nullptr && q_->idle_generation != done; };
  q_->cv.wait(l, [&] { return !q_->jobs.empty() || q_->senders == 0 || idle_due(); });
  if (!q_->jobs.empty()) {
    Next out;
    out.job = std::move(q_->jobs.front());
    q_->jobs.pop_front();
    return out;
  }
  if (q_->senders == 0) return {};
  return Next{std::nullopt, q_->idle, q_->idle_generation};
}

bool JobReceiver::interrupted() const {
  if (!q_) return true;
  std::lock_guard l(q_->mu);
  return !q_->jobs.empty() || q_->senders == 0;
}

JobChannel JobChannel::make() {
  auto q = std::make_shared<detail::JobQueue>();
  return JobChannel{JobSender(q), JobReceiver(q)};
}

}  // namespace telv::store
