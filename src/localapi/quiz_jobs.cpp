#include "localapi/quiz_jobs.h"

#include "store/store_error.h"
#include "study/quiz/bookmarks.h"

#include <fmt/format.h>

namespace telv::localapi {

JobAnswer<bool> QuizJobs::bookmark_toggle_job(Conn& c, const ToggleRequest& r) {
  auto written = study::bookmark_toggle_job(c.connection(), r.id, r.on, clock_);
  if (!written) {
    fmt::print(stderr, "[telv-localapi] bookmark failed: {}\n", store::describe(written.error()));
    return common::fail(JobFailure::failed);
  }
  return *written;
}

QuizPort& quiz_jobs() {
  static QuizJobs jobs(*standin_ports().quiz, common::system_clock());
  return jobs;
}

}  // namespace telv::localapi
