#pragma once
// The seams where the other subsystems plug into the local API: one interface per subsystem with
// the body readers the router calls and the database jobs the handlers run (each job runs on the
// account's database worker with the open connection). The router is only ever handed a whole
// set: `RoutePorts` cannot be made with a port missing.
#include "localapi/job_outcomes.h"
#include "localapi/routes.h"
#include "localapi/validators.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telv::store {
class Connection;
}
namespace telv::content {
class ContentStore;
}

namespace telv::localapi {

struct RouteCall;  // one call's context: path, body, user, account core, store (router.h)

// What a job receives on the account's database worker: the open connection, lent for the job.
class Conn {
 public:
  explicit Conn(store::Connection* connection) : connection_(connection) {}
  store::Connection& connection() const { return *connection_; }

 private:
  store::Connection* connection_;
};
// The content store handle of a call, owned by the exam content subsystem.
using ContentHandle = std::shared_ptr<content::ContentStore>;

// Quiz sessions: readers of the quiz routes' bodies and the quiz jobs.
class QuizPort {
 public:
  virtual ~QuizPort() = default;
  virtual BodyRead read_quiz_start_request(const Json& body) const = 0;
  virtual BodyRead read_quiz_answer_request(const Json& body) const = 0;
  virtual BodyRead read_ask_question_request(const Json& body) const = 0;
  virtual std::string ask_question_back_path(const Json& request) const = 0;
  virtual BodyRead read_cram_result_request(const Json& body) const = 0;
  virtual BodyRead read_tutor_ask_request(const Json& body) const = 0;

  virtual JobAnswer<std::optional<Json>> quiz_screen_job(Conn& c, const std::string& id) = 0;
  virtual JobAnswer<Json> study_screen_job(Conn& c, const std::string& today, const StudyRequest& r) = 0;
  virtual JobAnswer<QuizStartOutcome> quiz_start_job(Conn& c, const Json& request) = 0;
  virtual JobAnswer<QuizAnswerOutcome> quiz_answer_job(Conn& c, const Json& request) = 0;
  virtual JobAnswer<QuizFinishOutcome> quiz_finish_job(Conn& c, const std::string& id, const std::string& today) = 0;
  virtual JobAnswer<QuizResumeOutcome> quiz_resume_job(Conn& c, const QuizResumeRequest& r) = 0;
  virtual JobAnswer<QuizAbandonOutcome> quiz_abandon_job(Conn& c, const std::string& id) = 0;
  virtual JobAnswer<bool> bookmark_toggle_job(Conn& c, const ToggleRequest& r) = 0;
  virtual JobAnswer<CramActivityOutcome> cram_activity_job(Conn& c, const CramResultRequest& r,
                                                           const std::string& today) = 0;
};

// Results and progress analytics: the jobs of the result and review screens.
class ResultsPort {
 public:
  virtual ~ResultsPort() = default;
  virtual JobAnswer<std::optional<Json>> ask_question_job(Conn& c, const Json& request) = 0;
  virtual JobAnswer<std::optional<Json>> session_detail_job(Conn& c, const std::string& id) = 0;
  virtual JobAnswer<Json> history_screen_job(Conn& c, const HistoryRequest& r) = 0;
  virtual JobAnswer<Json> review_screen_job(Conn& c, const ReviewRequest& r) = 0;
  virtual JobAnswer<Json> analytics_screen_job(Conn& c, const ExamRequest& r) = 0;
};

// Flashcards and library: the scope reader and the jobs of the flashcard and library routes.
class LibraryPort {
 public:
  virtual ~LibraryPort() = default;
  virtual ScopeRead flashcards_parse_scope(const Json& body) const = 0;

  virtual JobAnswer<Json> library_screen_job(Conn& c, const LibraryRequest& r) = 0;
  virtual JobAnswer<std::optional<Json>> library_test_screen_job(Conn& c, const std::string& id) = 0;
  virtual JobAnswer<LibraryOpOutcome> library_apply_op_job(Conn& c, const Json& body) = 0;
  virtual JobAnswer<LibraryTestFinishOutcome> library_test_finish_job(Conn& c, const Json& body) = 0;
  // The item's detail, or nothing when no such test or deck exists.
  virtual JobAnswer<std::optional<Json>> library_item_detail_job(Conn& c, const std::string& kind,
                                                                 const std::string& id) = 0;
  virtual JobAnswer<std::optional<Json>> flashcards_review_screen_job(Conn& c, const FlashcardScope& s) = 0;
  virtual JobAnswer<std::optional<Json>> flashcards_cram_screen_job(Conn& c, const FlashcardScope& s,
                                                                    const std::string& seed,
                                                                    const std::optional<std::string>& after) = 0;
  virtual JobAnswer<GradeOutcome> flashcards_grade_job(Conn& c, const GradeRequest& r) = 0;
};

// Handouts and notes: the settings validator and the handout jobs.
class HandoutsPort {
 public:
  virtual ~HandoutsPort() = default;
  // Reads the "fields" member of a settings change; a refusal may name the refused field.
  virtual BodyRead validate_settings_fields(const Json& fields) const = 0;

  virtual JobAnswer<Json> handouts_list_screen_job(Conn& c, const HandoutsRequest& r) = 0;
  virtual JobAnswer<std::optional<Json>> handouts_book_screen_job(Conn& c, const std::string& subject) = 0;
  virtual JobAnswer<std::optional<Json>> handout_reader_job(Conn& c, const std::string& handout_id,
                                                          const std::string& user_id,
                                                          ContentHandle content) = 0;
  virtual JobAnswer<StudyWriteOutcome> handout_mark_read_job(Conn& c, const HandoutMarkRequest& r,
                                                             ContentHandle content,
                                                             const std::string& user_id) = 0;
  virtual JobAnswer<StudyWriteOutcome> handout_reading_job(Conn& c, const HandoutReadingRequest& r,
                                                           ContentHandle content,
                                                           const std::string& user_id) = 0;
  virtual JobAnswer<StudyWriteBodyOutcome> handout_marks_job(Conn& c, const Json& body, ContentHandle content,
                                                             const std::string& user_id) = 0;
  virtual JobAnswer<StudyWriteBodyOutcome> handout_bookmark_job(Conn& c, const Json& body,
                                                                ContentHandle content,
                                                                const std::string& user_id) = 0;
};

// The screen jobs of the home, settings, first-run, setup, active-exam and star routes.
class ScreensPort {
 public:
  virtual ~ScreensPort() = default;
  virtual JobAnswer<Json> screens_home_job(Conn& c, const ExamRequest& r) = 0;
  virtual JobAnswer<Json> screens_settings_job(Conn& c) = 0;
  virtual JobAnswer<bool> screens_first_run_job(Conn& c) = 0;
  virtual JobAnswer<Done> screens_first_run_done_job(Conn& c) = 0;
  virtual JobAnswer<Done> screens_setup_done_job(Conn& c) = 0;
  virtual JobAnswer<Done> screens_settings_write_job(Conn& c, const SettingsWriteRequest& r) = 0;
  virtual JobAnswer<bool> screens_active_exam_job(Conn& c, const std::string& exam) = 0;
  virtual JobAnswer<bool> screens_session_star_job(Conn& c, const ToggleRequest& r) = 0;
  // The exam codes of every imported bundle, duplicates included.
  virtual JobAnswer<std::vector<std::string>> installed_exam_codes_job(Conn& c) = 0;
};

// Online study features: the sub-routers of duels and the community catalogue, the tutor routes,
// guided quizzes and reports. These talk to the backend from the call's task.
class OnlinePort {
 public:
  virtual ~OnlinePort() = default;
  virtual BodyRead question_report_body(const Json& body) const = 0;
  virtual BodyRead handout_report_body(const Json& body) const = 0;

  // A reply for the paths they serve; nothing ("not mine") for the rest of their group.
  virtual asio::awaitable<std::optional<LocalApiReply>> duel_route(RouteCall& call) = 0;
  virtual asio::awaitable<std::optional<LocalApiReply>> bayanihan_route(RouteCall& call) = 0;

  virtual JobAnswer<std::optional<std::string>> tutor_exam_id_job(Conn& c) = 0;
  virtual asio::awaitable<LocalApiReply> tutor_route(RouteCall& call, TutorPath path,
                                                     std::optional<std::string> exam_id) = 0;
  virtual JobAnswer<std::optional<std::string>> tutor_ask_question_job(Conn& c, const Json& request) = 0;
  virtual asio::awaitable<LocalApiReply> tutor_ask_continue(RouteCall& call, std::string conversation_id) = 0;

  virtual asio::awaitable<LocalApiReply> guided_quiz_lookup(RouteCall& call, std::string id,
                                                            std::vector<std::string> installed_codes) = 0;
  virtual asio::awaitable<LocalApiReply> guided_quiz_answer(RouteCall& call, Json request) = 0;
  virtual asio::awaitable<LocalApiReply> guided_quiz_finish(RouteCall& call, std::string id,
                                                            std::optional<std::string> tz) = 0;
  virtual asio::awaitable<LocalApiReply> guided_quiz_abandon(RouteCall& call, std::string id) = 0;
  // "/api/telv/report" and "/api/telv/report-handout" once their body was read.
  virtual asio::awaitable<LocalApiReply> report_route(RouteCall& call, Route route, Json backend_body) = 0;
};

// Exam content: the handout document and the narration audio index.
class ContentPort {
 public:
  virtual ~ContentPort() = default;
  // Makes sure the handout document is at hand; a failure text otherwise ("handout_gone",
  // "busy", "offline", ...).
  virtual asio::awaitable<common::Result<void, std::string>> handout_route(RouteCall& call, std::string handout_id) = 0;
  virtual asio::awaitable<JobAnswer<Json>> handout_audio_index_route(RouteCall& call) = 0;
};

// User-data sync: picture registration, the background pass after a change, and the store
// reset when an account goes away.
class SyncPort {
 public:
  virtual ~SyncPort() = default;
  // The picture's SHA-256 in hex, or nothing.
  virtual asio::awaitable<std::optional<std::string>> register_picture_file(RouteCall& call, common::Bytes bytes,
                                                                            std::string file_name,
                                                                            std::string owner) = 0;
  // Starts one background pass (skipped while one runs) and returns at once.
  virtual void screens_spawn_sync(RouteCall& call) = 0;
  // Starts one pass that waits for a running one, and returns at once (after the online
  // features changed rows).
  virtual void background_sync_pass(RouteCall& call) = 0;
  // Waits for a running pass, then runs one and returns when it ended.
  virtual asio::awaitable<void> sync_pass_waiting(RouteCall& call) = 0;
  // Empties the account store cache and reports an idle sync status.
  virtual asio::awaitable<void> forget_account_store(RouteCall& call) = 0;
};

// Audio narration: what the local API needs of it.
class NarrationPort {
 public:
  virtual ~NarrationPort() = default;
  // The signed-in user shows activity in the handout reader: study time counts for them.
  virtual void mark_handout_activity(std::string_view user_id) = 0;
  virtual asio::awaitable<void> stop_narration() = 0;
  virtual asio::awaitable<void> flush_listening_time() = 0;
};

// Every subsystem's port, as the router sees them. Made only with all nine, so that a set with a
// port missing does not compile; a test may then swap one for its own.
class RoutePorts {
 public:
  RoutePorts(QuizPort& quiz_port, ResultsPort& results_port, LibraryPort& library_port, HandoutsPort& handouts_port,
             ScreensPort& screens_port, OnlinePort& online_port, ContentPort& content_port, SyncPort& sync_port,
             NarrationPort& narration_port)
      : quiz(&quiz_port), results(&results_port), library(&library_port), handouts(&handouts_port),
        screens(&screens_port), online(&online_port), content(&content_port), sync(&sync_port),
        narration(&narration_port) {}

  QuizPort* quiz;
  ResultsPort* results;
  LibraryPort* library;
  HandoutsPort* handouts;
  ScreensPort* screens;
  OnlinePort* online;
  ContentPort* content;
  SyncPort* sync;
  NarrationPort* narration;
};

// The ports that hold a call's own handles (the Slot's content it keeps, the program's sync and
// narration), built afresh for each call.
struct CallPorts {
  OnlinePort& online;
  ContentPort& content;
  SyncPort& sync;
  NarrationPort& narration;
};

// The ports the program routes with: the study subsystems' process-wide ports beside the call's.
RoutePorts default_ports(const CallPorts& call);

}  // namespace telv::localapi
