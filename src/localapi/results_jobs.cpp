#include "localapi/results_jobs.h"

#include "study/results/analytics_screen.h"

#include <cstdio>

namespace telv::localapi {

JobAnswer<Json> ResultsJobs::analytics_screen_job(Conn& c, const ExamRequest& r) {
  auto reply = study::analytics_screen_job(c.connection(), r.exam, clock_.now_millis());
  if (!reply) {
    std::fprintf(stderr, "[analytics] screen failed: %s\n", store::describe(reply.error()).c_str());
    return common::fail(JobFailure::failed);
  }
  return std::move(*reply);
}

ResultsPort& results_jobs() {
  static ResultsJobs jobs(*standin_ports().results, common::system_clock());
  return jobs;
}

}  // namespace telv::localapi
