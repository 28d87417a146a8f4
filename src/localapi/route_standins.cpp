// Stand-ins for the subsystems that are not built yet. Each answers "unavailable" (or declines,
// for the sub-routers), so that a route of a missing subsystem answers 501 "unavailable" and
// never pretends to have done its work.
#include "localapi/route_ports.h"

namespace telv::localapi {
namespace {

// One failure shared by the jobs below: common::fail(kNone) converts to JobAnswer<T> for each T
// used here, so no outcome has to be made up.
constexpr auto kNone = JobFailure::unavailable;

// Body readers report not_available() and jobs report a failure, both without looking at their
// arguments. No job uses its connection, so running one through this port leaves the account's
// database as it was.
class QuizStandin final : public QuizPort {
 public:
  BodyRead read_quiz_start_request(const Json&) const override { return BodyRead::not_available(); }
  BodyRead read_quiz_answer_request(const Json&) const override { return BodyRead::not_available(); }
  BodyRead read_ask_question_request(const Json&) const override { return BodyRead::not_available(); }
  // A plain string cannot carry a failure, so this gives an empty path; read_ask_question_request
  // and ask_question_job are the ones that report the absence.
  std::string ask_question_back_path(const Json&) const override { return {}; }
  BodyRead read_cram_result_request(const Json&) const override { return BodyRead::not_available(); }
  BodyRead read_tutor_ask_request(const Json&) const override { return BodyRead::not_available(); }
  // A failure and not an empty optional: quiz_screen_reply takes an empty one as a sign to try the
  // next stage, while a failure becomes a reply at once.
  JobAnswer<std::optional<Json>> quiz_screen_job(Conn&, const std::string&) override { return common::fail(kNone); }
  JobAnswer<Json> study_screen_job(Conn&, const std::string&, const StudyRequest&) override { return common::fail(kNone); }
  JobAnswer<QuizStartOutcome> quiz_start_job(Conn&, const Json&) override { return common::fail(kNone); }
  JobAnswer<QuizAnswerOutcome> quiz_answer_job(Conn&, const Json&) override { return common::fail(kNone); }
  JobAnswer<QuizFinishOutcome> quiz_finish_job(Conn&, const std::string&, const std::string&) override {
    return common::fail(kNone);
  }
  JobAnswer<QuizResumeOutcome> quiz_resume_job(Conn&, const QuizResumeRequest&) override { return common::fail(kNone); }
  JobAnswer<QuizAbandonOutcome> quiz_abandon_job(Conn&, const std::string&) override { return common::fail(kNone); }
  JobAnswer<bool> bookmark_toggle_job(Conn&, const ToggleRequest&) override { return common::fail(kNone); }
  JobAnswer<CramActivityOutcome> cram_activity_job(Conn&, const CramResultRequest&, const std::string&) override {
    return common::fail(kNone);
  }
};

// An empty optional would count as an answer: ask_question_reply, for one, would turn it into a
// 200 with "question": null. The jobs fail instead.
class ResultsStandin final : public ResultsPort {
 public:
  JobAnswer<std::optional<Json>> ask_question_job(Conn&, const Json&) override { return common::fail(kNone); }
  JobAnswer<std::optional<Json>> session_detail_job(Conn&, const std::string&) override { return common::fail(kNone); }
  JobAnswer<Json> history_screen_job(Conn&, const HistoryRequest&) override { return common::fail(kNone); }
  JobAnswer<Json> review_screen_job(Conn&, const ReviewRequest&) override { return common::fail(kNone); }
  JobAnswer<Json> analytics_screen_job(Conn&, const ExamRequest&) override { return common::fail(kNone); }
};

class LibraryStandin final : public LibraryPort {
 public:
  // This reader returns a ScopeRead, so BodyRead::not_available() does not fit; it gives back a
  // value-initialised one and ignores the body.
  ScopeRead flashcards_parse_scope(const Json&) const override { return {}; }
  JobAnswer<Json> library_screen_job(Conn&, const LibraryRequest&) override { return common::fail(kNone); }
  JobAnswer<std::optional<Json>> library_test_screen_job(Conn&, const std::string&) override {
    return common::fail(kNone);
  }
  // Returning Applied here would make library_op_reply answer ok for a change that was not stored,
  // so the write fails just as the reads do.
  JobAnswer<LibraryOpOutcome> library_apply_op_job(Conn&, const Json&) override { return common::fail(kNone); }
  JobAnswer<LibraryTestFinishOutcome> library_test_finish_job(Conn&, const Json&) override { return common::fail(kNone); }
  JobAnswer<std::optional<Json>> library_item_detail_job(Conn&, const std::string&, const std::string&) override {
    return common::fail(kNone);
  }
  JobAnswer<std::optional<Json>> flashcards_review_screen_job(Conn&, const FlashcardScope&) override {
    return common::fail(kNone);
  }
  JobAnswer<std::optional<Json>> flashcards_cram_screen_job(Conn&, const FlashcardScope&, const std::string&,
                                                            const std::optional<std::string>&) override {
    return common::fail(kNone);
  }
  JobAnswer<GradeOutcome> flashcards_grade_job(Conn&, const GradeRequest&) override { return common::fail(kNone); }
};

// Several of these jobs take a ContentHandle but leave it unused, so they behave the same whether
// or not the content store is open.
class HandoutsStandin final : public HandoutsPort {
 public:
  BodyRead validate_settings_fields(const Json&) const override { return BodyRead::not_available(); }
  JobAnswer<Json> handouts_list_screen_job(Conn&, const HandoutsRequest&) override { return common::fail(kNone); }
  JobAnswer<std::optional<Json>> handouts_book_screen_job(Conn&, const std::string&) override {
    return common::fail(kNone);
  }
  JobAnswer<std::optional<Json>> handout_reader_job(Conn&, const std::string&, const std::string&,
                                                  ContentHandle) override {
    return common::fail(kNone);
  }
  JobAnswer<StudyWriteOutcome> handout_mark_read_job(Conn&, const HandoutMarkRequest&, ContentHandle,
                                                     const std::string&) override {
    return common::fail(kNone);
  }
  JobAnswer<StudyWriteOutcome> handout_reading_job(Conn&, const HandoutReadingRequest&, ContentHandle,
                                                   const std::string&) override {
    return common::fail(kNone);
  }
  // The refusal could sit in the outer answer or in the inner StudyWriteOutcome. It goes in the
  // outer one, so study_write_body_reply stops at map_answer and does not reach
  // screens_error_reply.
  JobAnswer<StudyWriteBodyOutcome> handout_marks_job(Conn&, const Json&, ContentHandle, const std::string&) override {
    return common::fail(kNone);
  }
  JobAnswer<StudyWriteBodyOutcome> handout_bookmark_job(Conn&, const Json&, ContentHandle,
                                                        const std::string&) override {
    return common::fail(kNone);
  }
};

class ScreensStandin final : public ScreensPort {
 public:
  JobAnswer<Json> screens_home_job(Conn&, const ExamRequest&) override { return common::fail(kNone); }
  JobAnswer<Json> screens_settings_job(Conn&) override { return common::fail(kNone); }
  JobAnswer<bool> screens_first_run_job(Conn&) override { return common::fail(kNone); }
  // Done can only mean success, and done_ok turns it into an ok reply. These writes therefore
  // fail, so that no caller takes a setting as saved.
  JobAnswer<Done> screens_first_run_done_job(Conn&) override { return common::fail(kNone); }
  JobAnswer<Done> screens_setup_done_job(Conn&) override { return common::fail(kNone); }
  JobAnswer<Done> screens_settings_write_job(Conn&, const SettingsWriteRequest&) override { return common::fail(kNone); }
  JobAnswer<bool> screens_active_exam_job(Conn&, const std::string&) override { return common::fail(kNone); }
  JobAnswer<bool> screens_session_star_job(Conn&, const ToggleRequest&) override { return common::fail(kNone); }
  // An empty list would say that no exam is installed; a failure says that the list could not be
  // read.
  JobAnswer<std::vector<std::string>> installed_exam_codes_job(Conn&) override { return common::fail(kNone); }
};

// The return type decides how absence is told: optional replies decline with nullopt, plain
// replies are final and so carry unavailable_reply(), and jobs and body readers fail as in the
// other ports. The coroutines finish without waiting on anything.
class OnlineStandin final : public OnlinePort {
 public:
  BodyRead question_report_body(const Json&) const override { return BodyRead::not_available(); }
  BodyRead handout_report_body(const Json&) const override { return BodyRead::not_available(); }
  // nullopt sends route_local_api on to the later groups and then the route table, where a path
  // without an entry gets unavailable_reply().
  asio::awaitable<std::optional<LocalApiReply>> duel_route(RouteCall&) override { co_return std::nullopt; }
  asio::awaitable<std::optional<LocalApiReply>> bayanihan_route(RouteCall&) override { co_return std::nullopt; }
  // route_local_api treats this failure as having no exam id and, for a known tutor path, still
  // awaits tutor_route, which gives the final answer.
  JobAnswer<std::optional<std::string>> tutor_exam_id_job(Conn&) override { return common::fail(kNone); }
  asio::awaitable<LocalApiReply> tutor_route(RouteCall&, TutorPath, std::optional<std::string>) override {
    co_return unavailable_reply();
  }
  JobAnswer<std::optional<std::string>> tutor_ask_question_job(Conn&, const Json&) override { return common::fail(kNone); }
  asio::awaitable<LocalApiReply> tutor_ask_continue(RouteCall&, std::string) override { co_return unavailable_reply(); }
  asio::awaitable<LocalApiReply> guided_quiz_lookup(RouteCall&, std::string, std::vector<std::string>) override {
    co_return unavailable_reply();
  }
  asio::awaitable<LocalApiReply> guided_quiz_answer(RouteCall&, Json) override { co_return unavailable_reply(); }
  asio::awaitable<LocalApiReply> guided_quiz_finish(RouteCall&, std::string, std::optional<std::string>) override {
    co_return unavailable_reply();
  }
  asio::awaitable<LocalApiReply> guided_quiz_abandon(RouteCall&, std::string) override { co_return unavailable_reply(); }
  asio::awaitable<LocalApiReply> report_route(RouteCall&, Route, Json) override { co_return unavailable_reply(); }
};

class ContentStandin final : public ContentPort {
 public:
  // The error type here is a text and not a JobFailure, so kNone does not fit; the explicit
  // std::string matches what the Result holds.
  asio::awaitable<common::Result<void, std::string>> handout_route(RouteCall&, std::string) override {
    co_return common::fail(std::string("unavailable"));
  }
  asio::awaitable<JobAnswer<Json>> handout_audio_index_route(RouteCall&) override { co_return common::fail(kNone); }
};

class SyncStandin final : public SyncPort {
 public:
  asio::awaitable<std::optional<std::string>> register_picture_file(RouteCall&, common::Bytes, std::string,
                                                                    std::string) override {
    co_return std::nullopt;
  }
  void screens_spawn_sync(RouteCall&) override {}
  void background_sync_pass(RouteCall&) override {}
  // The co_return is needed although there is no work: it makes the function a coroutine, so the
  // caller gets an awaitable that completes as soon as it is awaited.
  asio::awaitable<void> sync_pass_waiting(RouteCall&) override { co_return; }
  asio::awaitable<void> forget_account_store(RouteCall&) override { co_return; }
};

// Nothing plays and no activity is recorded until the narration subsystem is registered.
class NarrationStandin final : public NarrationPort {
 public:
  void mark_handout_activity(std::string_view) override {}
  // mark_handout_activity keeps nothing, so there is no playback to stop and no time to write out;
  // both coroutines finish at once.
  asio::awaitable<void> stop_narration() override { co_return; }
  asio::awaitable<void> flush_listening_time() override { co_return; }
};

}  // namespace

// The objects are function-local statics: built on the first call, once even with several threads,
// and alive until the program ends, so the raw pointers stay valid without an owner. Each call
// returns its own RoutePorts holding the same pointers. The classes add no fields, so concurrent
// calls share no changing state through them.
RoutePorts standin_ports() {
  static QuizStandin quiz;
  static ResultsStandin results;
  static LibraryStandin library;
  static HandoutsStandin handouts;
  static ScreensStandin screens;
  static OnlineStandin online;
  static ContentStandin content;
  static SyncStandin sync;
  static NarrationStandin narration;
  // Braces fill by position, so a new port must take the same place here as in RoutePorts.
  return RoutePorts{&quiz, &results, &library, &handouts, &screens, &online, &content, &sync, &narration};
}

}  // namespace telv::localapi
