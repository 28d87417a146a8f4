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
    JobSender copy(o);
    release();
    q_ = std::move(copy.q_);
  }
  return *this;
}

JobSender& JobSender::operator=(JobSender&& o) noexcept {
  if (this != &o) {
    release();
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
    if (q_->receiver_gone) return common::fail(std::move(job));
    q_->jobs.push_back(std::move(job));
  }
  q_->cv.notify_one();
  return {};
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
  if (q_->jobs.empty()) return std::nullopt;
  DbJob job = std::move(q_->jobs.front());
  q_->jobs.pop_front();
  return job;
}

JobChannel JobChannel::make() {
  auto q = std::make_shared<detail::JobQueue>();
  return JobChannel{JobSender(q), JobReceiver(q)};
}

}  // namespace telv::store
