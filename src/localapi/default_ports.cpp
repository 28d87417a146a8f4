// The ports the program routes with, and the screens and handouts jobs that have no file of their own.
#include "localapi/handouts_jobs.h"
#include "localapi/installed_exam_codes.h"
#include "localapi/library_jobs.h"
#include "localapi/quiz_jobs.h"
#include "localapi/results_jobs.h"
#include "localapi/screens_jobs.h"
#include "store/transaction_guard.h"
#include "study/handouts/handout_book.h"
#include "study/handouts/handout_marks.h"
#include "study/handouts/handout_reader.h"
#include "study/handouts/handout_reading.h"
#include "study/handouts/handouts_list.h"
#include "study/settings/settings_save.h"

#include <cstdio>

namespace telv::localapi {

// The localapi:: qualifier is needed because inside the class the plain name would find this
// method and not the free function. The store error is dropped, so the caller learns only that the
// job failed.
JobAnswer<std::vector<std::string>> ScreensJobs::installed_exam_codes_job(Conn& c) {
  auto codes = localapi::installed_exam_codes_job(c.connection());
  if (!codes) return common::fail(JobFailure::failed);
  return std::move(*codes);
}

// Runs the save in one transaction and folds a failed begin, save or commit into one result, so a
// single log line and a single JobFailure cover all three. Done is answered only after the commit
// succeeded.
JobAnswer<Done> ScreensJobs::screens_settings_write_job(Conn& c, const SettingsWriteRequest& r) {
  store::Connection& conn = c.connection();
  auto saved = [&]() -> common::Result<void, store::StoreError> {
    auto tx = store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Immediate);
    if (!tx) return common::fail(std::move(tx.error()));
    if (auto s = study::save_user_settings(conn, r.change, r.reset, clock_.now_millis()); !s) return s;
    return tx->commit();
  }();
  if (!saved) {
    std::fprintf(stderr, "[settings] save failed: %s\n", store::describe(saved.error()).c_str());
    return common::fail(JobFailure::failed);
  }
  return Done{};
}

// Turns the checker's result into one of three answers: accepted with the checked update, refused
// with the name of the bad field, or refused with no name when the error is of another kind.
BodyRead HandoutsJobs::validate_settings_fields(const Json& fields) const {
  auto update = study::validate_settings_fields(fields);
  if (update) return BodyRead::accepted_as(std::move(*update));
  if (const auto* bad = std::get_if<study::SettingsBadField>(&update.error())) return BodyRead::refused_at(bad->name);
  return BodyRead::refused_at();
}

namespace {

// A store failure is the job's failure; every other outcome is the route's answer.
JobAnswer<StudyWriteBodyOutcome> mark_answer(study::MarkResult r, const char* job) {
  if (!r) {
    std::fprintf(stderr, "[handouts] %s failed: %s\n", job, store::describe(r.error()).c_str());
    return common::fail(JobFailure::failed);
  }
  // Unreadable belongs to the outer variant while the other outcomes are wrapped in
  // StudyWriteOutcome, which lets reading_answer below take the inner part out whole.
  return std::visit(
      [](auto&& o) -> StudyWriteBodyOutcome {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, study::MarkDone>) {
          if (o.id) return StudyWriteOutcome{DoneWithId{std::move(*o.id)}};
          return StudyWriteOutcome{Done{}};
        } else if constexpr (std::is_same_v<T, study::MarkMalformed>) {
          return Unreadable{};
        } else if constexpr (std::is_same_v<T, study::MarkInvalid>) {
          return StudyWriteOutcome{Invalid{}};
        } else if constexpr (std::is_same_v<T, study::MarkNotFound>) {
          return StudyWriteOutcome{NotFound{}};
        } else {
          // Takes whatever alternative the branches above do not name, so a new kind of mark
          // outcome would compile and be answered as TooMany until it gets its own branch.
          return StudyWriteOutcome{TooMany{}};
        }
      },
      std::move(*r));
}

// The reading routes read their bodies before the job, so nothing is malformed here.
JobAnswer<StudyWriteOutcome> reading_answer(study::MarkResult r, const char* job) {
  auto answer = mark_answer(std::move(r), job);
  if (!answer) return common::fail(answer.error());
  if (auto* w = std::get_if<StudyWriteOutcome>(&*answer)) return std::move(*w);
  // Reached only when the answer holds Unreadable, which StudyWriteOutcome cannot express.
  return common::fail(JobFailure::failed);
}

}  // namespace

namespace {

// A screen read: a store failure is the job's failure, logged once here.
template <class T>
JobAnswer<T> port_screen_answer(common::Result<T, store::StoreError> r, const char* job) {
  if (!r) {
    std::fprintf(stderr, "[handouts] %s failed: %s\n", job, store::describe(r.error()).c_str());
    return common::fail(JobFailure::failed);
  }
  return std::move(*r);
}

}  // namespace

JobAnswer<Json> HandoutsJobs::handouts_list_screen_job(Conn& c, const HandoutsRequest& r) {
  return port_screen_answer(study::handouts_list_screen_job(c.connection(), r.exam, r.notes), "handouts list");
}

// An empty optional passes through as a successful answer, so the caller must tell it apart from a
// JobFailure.
JobAnswer<std::optional<Json>> HandoutsJobs::handouts_book_screen_job(Conn& c, const std::string& subject) {
  return port_screen_answer(study::handouts_book_screen_job(c.connection(), subject), "handouts book");
}

JobAnswer<std::optional<Json>> HandoutsJobs::handout_reader_job(Conn& c, const std::string& handout_id,
                                                                const std::string& user_id, ContentHandle content) {
  // The content is dereferenced on the next line, so a null handle has to end the job here; this
  // failure writes no log line.
  if (!content) return common::fail(JobFailure::failed);
  return port_screen_answer(study::handout_reader_data(c.connection(), handout_id, *content, user_id), "handout reader");
}

JobAnswer<StudyWriteOutcome> HandoutsJobs::handout_reading_job(Conn& c, const HandoutReadingRequest& r,
                                                               ContentHandle content, const std::string& user_id) {
  // The context takes over the content handle, and the clock is read once, so the job is given a
  // single time. The random source goes in by pointer and stays owned outside.
  const study::MarkJobContext ctx{std::move(content), user_id, clock_.now_millis(), &random_};
  return reading_answer(study::handout_reading_job(c.connection(), r.handout_id, r.last_block_id, ctx), "reading");
}

JobAnswer<StudyWriteOutcome> HandoutsJobs::handout_mark_read_job(Conn& c, const HandoutMarkRequest& r,
                                                                 ContentHandle content, const std::string& user_id) {
  const study::MarkJobContext ctx{std::move(content), user_id, clock_.now_millis(), &random_};
  return reading_answer(study::handout_mark_read_job(c.connection(), r.handout_id, r.read, r.last_block_id, ctx),
                        "mark read");
}

// The raw body is handed on, so the study function reads it, and a malformed one comes back as
// Unreadable and not as a failure.
JobAnswer<StudyWriteBodyOutcome> HandoutsJobs::handout_marks_job(Conn& c, const Json& body, ContentHandle content,
                                                                 const std::string& user_id) {
  const study::MarkJobContext ctx{std::move(content), user_id, clock_.now_millis(), &random_};
  return mark_answer(study::handout_marks_job(c.connection(), body, ctx), "marks");
}

JobAnswer<StudyWriteBodyOutcome> HandoutsJobs::handout_bookmark_job(Conn& c, const Json& body, ContentHandle content,
                                                                    const std::string& user_id) {
  const study::MarkJobContext ctx{std::move(content), user_id, clock_.now_millis(), &random_};
  return mark_answer(study::handout_bookmark_job(c.connection(), body, ctx), "bookmark");
}

// The static is built on the first call, which the language makes thread-safe, and shared
// afterwards; calls on the object itself get no locking here.
ScreensPort& screens_jobs() {
  static ScreensJobs jobs(common::system_clock());
  return jobs;
}

HandoutsPort& handouts_jobs() {
  static HandoutsJobs jobs(common::system_clock(), common::os_random());
  return jobs;
}

// Five ports are process-wide objects, while online, content, sync and narration come from the
// call. They are passed by position, so the order has to match the RoutePorts constructor.
RoutePorts default_ports(const CallPorts& call) {
  return RoutePorts(quiz_jobs(), results_jobs(), library_jobs(), handouts_jobs(), screens_jobs(), call.online,
                    call.content, call.sync, call.narration);
}

}  // namespace telv::localapi
