/*
 * Stands in for the subsystems behind the router, so a test can steer and watch one object. Body
 * readers accept or refuse by the request's own content; a job then passes through one shared
 * helper that counts it, runs the test's hook and hands back the answer field for its type.
 * Coroutine routes skip that helper: they answer at once, many echoing what they were given, and
 * keep their own counters. Answer fields start as failures, so a test must set those its request
 * reaches, and jobs with the same answer type often share one field.
 */
#pragma once
// Every subsystem port in one object whose readers follow small fixed rules and whose jobs answer
// whatever the test put in place, counting the calls. Used where a test needs the router's own
// behaviour around another subsystem's work.
#include "localapi/route_ports.h"

#include <atomic>
#include <functional>

namespace telv::localapi::test_support {

// Inline, so several test files can include this header and still share one object.
inline JobAnswer<Json> kFailedJson = common::fail(JobFailure::failed);

// Implements the nine port interfaces together, which lets one object fill each place in the
// router's port set and keep counts across them. Tests set the public fields before a request and
// read the counters after it.
class ScriptedPorts final : public QuizPort, public ResultsPort, public LibraryPort, public HandoutsPort,
                            public ScreensPort, public OnlinePort, public ContentPort, public SyncPort,
                            public NarrationPort {
 public:
  // Each argument is this same object seen as a different interface. The object must outlive the
  // ports made from it.
  RoutePorts ports() { return RoutePorts(*this, *this, *this, *this, *this, *this, *this, *this, *this); }
  // Its online, content, sync and narration answers beside the program's study ports.
  CallPorts call_ports() { return CallPorts{*this, *this, *this, *this}; }

  // Atomic because a job may run on a worker while the test reads the count.
  std::atomic<int> jobs_run{0};
  std::function<void()> on_job;  // runs inside every job (e.g. to hold the worker)

  // Readers: a body member "refuse" makes the quiz readers refuse naming its text.
  BodyRead read_quiz_start_request(const Json& b) const override { return quiz_read(b); }
  BodyRead read_quiz_answer_request(const Json& b) const override { return quiz_read(b); }
  BodyRead read_ask_question_request(const Json& b) const override { return quiz_read(b); }
  std::string ask_question_back_path(const Json&) const override { return "/review"; }
  // Keeps only the answered member, so whatever else the body holds does not reach the job.
  // Without a usable integer there the refusal names no field.
  BodyRead read_cram_result_request(const Json& b) const override {
    return body_int_param(b, "answered") ? BodyRead::accepted_as(Json{{"answered", b["answered"]}}) : BodyRead::refused_at();
  }
  BodyRead read_tutor_ask_request(const Json& b) const override { return quiz_read(b); }
  // Deck, else folder, of 1 to 100 slug bytes; neither is all cards.
  ScopeRead flashcards_parse_scope(const Json& b) const override {
    // A body that is not an object is not refused here; it means the default scope, all cards.
    if (!b.is_object()) return {ScopeRead::Kind::accepted, {}};
    // Deck is tried before folder, and absent or null moves on to the next. So a null deck with
    // folder "bio" gives the folder, while an empty deck text refuses at once, even beside a good
    // folder.
    for (const char* key : {"deck", "folder"}) {
      const Json* v = body_member(b, key);
      if (v == nullptr || v->is_null()) continue;
      // The type test must come first, since reading a string out of another JSON type throws.
      if (!v->is_string() || v->get<std::string>().empty() || v->get<std::string>().size() > 100 ||
          !is_slug(v->get<std::string>())) {
        return {ScopeRead::Kind::refused, {}};
      }
      // Wrapped in a string_view to compare the characters; two plain char pointers would be
      // compared by address.
      const auto kind = std::string_view(key) == "deck" ? FlashcardScope::Kind::deck : FlashcardScope::Kind::folder;
      return {ScopeRead::Kind::accepted, {kind, v->get<std::string>()}};
    }
    return {ScopeRead::Kind::accepted, {}};
  }
  // Fields must be an object; "dailyGoal" must be a number.
  BodyRead validate_settings_fields(const Json& f) const override {
    if (!f.is_object()) return BodyRead::refused_at();
    // The presence test guards the lookup, as indexing a const object by a missing key is not
    // allowed. Other fields are accepted unchecked.
    if (f.contains("dailyGoal") && !f["dailyGoal"].is_number()) return BodyRead::refused_at("dailyGoal");
    return BodyRead::accepted_as(f);
  }
  BodyRead question_report_body(const Json& b) const override { return quiz_read(b); }
  BodyRead handout_report_body(const Json& b) const override { return quiz_read(b); }

  // Job answers, set by the test.
  JobAnswer<std::optional<Json>> found = common::fail(JobFailure::failed);
  // Shared by the jobs that answer plain JSON, among them the home, settings, history and library
  // screens, so one assignment sets them all.
  JobAnswer<Json> value = common::fail(JobFailure::failed);
  // Shared by the bookmark, first-run, active exam and session star jobs. A successful false is a
  // different answer from the initial failure.
  JobAnswer<bool> flag = common::fail(JobFailure::failed);
  JobAnswer<Done> done = common::fail(JobFailure::failed);
  JobAnswer<QuizStartOutcome> start = common::fail(JobFailure::failed);
  JobAnswer<QuizAnswerOutcome> answer = common::fail(JobFailure::failed);
  JobAnswer<QuizFinishOutcome> finish = common::fail(JobFailure::failed);
  JobAnswer<QuizResumeOutcome> resume = common::fail(JobFailure::failed);
  JobAnswer<QuizAbandonOutcome> abandon = common::fail(JobFailure::failed);
  JobAnswer<CramActivityOutcome> cram = common::fail(JobFailure::failed);
  JobAnswer<LibraryOpOutcome> library_op = common::fail(JobFailure::failed);
  JobAnswer<LibraryTestFinishOutcome> test_finish = common::fail(JobFailure::failed);
  JobAnswer<GradeOutcome> grade = common::fail(JobFailure::failed);
  // Serves both the mark-read job and the reading job.
  JobAnswer<StudyWriteOutcome> study_write = common::fail(JobFailure::failed);
  JobAnswer<StudyWriteBodyOutcome> study_write_body = common::fail(JobFailure::failed);
  // Has three states: a failure, a success without text, and a text. Both tutor jobs answer with
  // it.
  JobAnswer<std::optional<std::string>> text = common::fail(JobFailure::failed);
  // Written by the study screen, the flashcard cram screen and the picture registration only;
  // other calls leave the earlier value in place.
  std::optional<Json> last_args;  // what the last job was handed, when a test wants to look

  JobAnswer<std::optional<Json>> quiz_screen_job(Conn&, const std::string&) override { return run(found); }
  JobAnswer<Json> study_screen_job(Conn&, const std::string& today, const StudyRequest& r) override {
    // Stored before run, so the on_job hook can already look at it.
    last_args = Json{{"today", today}, {"random", r.random}};
    return run(value);
  }
  JobAnswer<QuizStartOutcome> quiz_start_job(Conn&, const Json&) override { return run(start); }
  JobAnswer<QuizAnswerOutcome> quiz_answer_job(Conn&, const Json&) override { return run(answer); }
  JobAnswer<QuizFinishOutcome> quiz_finish_job(Conn&, const std::string&, const std::string&) override { return run(finish); }
  JobAnswer<QuizResumeOutcome> quiz_resume_job(Conn&, const QuizResumeRequest&) override { return run(resume); }
  JobAnswer<QuizAbandonOutcome> quiz_abandon_job(Conn&, const std::string&) override { return run(abandon); }
  JobAnswer<bool> bookmark_toggle_job(Conn&, const ToggleRequest&) override { return run(flag); }
  JobAnswer<CramActivityOutcome> cram_activity_job(Conn&, const CramResultRequest&, const std::string&) override {
    return run(cram);
  }
  JobAnswer<std::optional<Json>> ask_question_job(Conn&, const Json&) override { return run(found); }
  JobAnswer<std::optional<Json>> session_detail_job(Conn&, const std::string&) override { return run(found); }
  JobAnswer<Json> history_screen_job(Conn&, const HistoryRequest&) override { return run(value); }
  JobAnswer<Json> review_screen_job(Conn&, const ReviewRequest&) override { return run(value); }
  JobAnswer<Json> analytics_screen_job(Conn&, const ExamRequest&) override { return run(value); }
  JobAnswer<Json> library_screen_job(Conn&, const LibraryRequest&) override { return run(value); }
  JobAnswer<std::optional<Json>> library_test_screen_job(Conn&, const std::string&) override { return run(found); }
  JobAnswer<LibraryOpOutcome> library_apply_op_job(Conn&, const Json&) override { return run(library_op); }
  JobAnswer<LibraryTestFinishOutcome> library_test_finish_job(Conn&, const Json&) override { return run(test_finish); }
  JobAnswer<std::optional<Json>> library_item_detail_job(Conn&, const std::string&, const std::string&) override {
    return run(found);
  }
  JobAnswer<std::optional<Json>> flashcards_review_screen_job(Conn&, const FlashcardScope&) override { return run(found); }
  JobAnswer<std::optional<Json>> flashcards_cram_screen_job(Conn&, const FlashcardScope&, const std::string& seed,
                                                            const std::optional<std::string>&) override {
    // Only the seed is kept; the scope and the last argument are ignored.
    last_args = Json{{"seed", seed}};
    return run(found);
  }
  JobAnswer<GradeOutcome> flashcards_grade_job(Conn&, const GradeRequest&) override { return run(grade); }
  JobAnswer<Json> handouts_list_screen_job(Conn&, const HandoutsRequest&) override { return run(value); }
  JobAnswer<std::optional<Json>> handouts_book_screen_job(Conn&, const std::string&) override { return run(found); }
  JobAnswer<std::optional<Json>> handout_reader_job(Conn&, const std::string&, const std::string&,
                                                  ContentHandle) override {
    return run(found);
  }
  JobAnswer<StudyWriteOutcome> handout_mark_read_job(Conn&, const HandoutMarkRequest&, ContentHandle,
                                                     const std::string&) override {
    return run(study_write);
  }
  JobAnswer<StudyWriteOutcome> handout_reading_job(Conn&, const HandoutReadingRequest&, ContentHandle,
                                                   const std::string&) override {
    return run(study_write);
  }
  JobAnswer<StudyWriteBodyOutcome> handout_marks_job(Conn&, const Json&, ContentHandle, const std::string&) override {
    return run(study_write_body);
  }
  JobAnswer<StudyWriteBodyOutcome> handout_bookmark_job(Conn&, const Json&, ContentHandle, const std::string&) override {
    return run(study_write_body);
  }
  JobAnswer<Json> screens_home_job(Conn&, const ExamRequest&) override { return run(value); }
  JobAnswer<Json> screens_settings_job(Conn&) override { return run(value); }
  JobAnswer<bool> screens_first_run_job(Conn&) override { return run(flag); }
  JobAnswer<Done> screens_first_run_done_job(Conn&) override { return run(done); }
  JobAnswer<Done> screens_setup_done_job(Conn&) override { return run(done); }
  JobAnswer<Done> screens_settings_write_job(Conn&, const SettingsWriteRequest&) override { return run(done); }
  JobAnswer<bool> screens_active_exam_job(Conn&, const std::string&) override { return run(flag); }
  JobAnswer<bool> screens_session_star_job(Conn&, const ToggleRequest&) override { return run(flag); }
  JobAnswer<std::vector<std::string>> codes = common::fail(JobFailure::failed);
  JobAnswer<std::vector<std::string>> installed_exam_codes_job(Conn&) override { return run(codes); }

  // Online, content, sync and narration: fixed answers.
  std::atomic<int> guided_lookups{0};
  std::atomic<int> syncs_spawned{0};
  std::atomic<int> stores_forgotten{0};
  std::atomic<int> narration_stops{0};
  std::atomic<int> listening_flushes{0};
  std::vector<std::string> order;  // the order of the clean-up steps, as they ran
  // Stays empty until the first guided lookup, so a test can tell a lookup with no codes from no
  // lookup at all.
  std::optional<std::vector<std::string>> lookup_codes;
  // User ids in call order, repeats included.
  std::vector<std::string> activity_marks;

  asio::awaitable<std::optional<LocalApiReply>> duel_route(RouteCall&) override { co_return std::nullopt; }
  asio::awaitable<std::optional<LocalApiReply>> bayanihan_route(RouteCall&) override { co_return std::nullopt; }
  JobAnswer<std::optional<std::string>> tutor_exam_id_job(Conn&) override { return run(text); }
  // Echoes the exam it was handed, or null for none, so the reply shows what the router passed on.
  // The path plays no part.
  asio::awaitable<LocalApiReply> tutor_route(RouteCall&, TutorPath, std::optional<std::string> exam) override {
    co_return LocalApiReply{200, Json{{"examId", exam ? Json(*exam) : Json(nullptr)}}};
  }
  JobAnswer<std::optional<std::string>> tutor_ask_question_job(Conn&, const Json&) override { return run(text); }
  asio::awaitable<LocalApiReply> tutor_ask_continue(RouteCall&, std::string id) override {
    co_return LocalApiReply{200, Json{{"conversationId", id}}};
  }
  // Does not go through run, so jobs_run stays as it was and guided_lookups is the count to check.
  asio::awaitable<LocalApiReply> guided_quiz_lookup(RouteCall&, std::string id, std::vector<std::string> codes) override {
    ++guided_lookups;
    lookup_codes = codes;
    co_return LocalApiReply{200, Json{{"guided", id}}};
  }
  asio::awaitable<LocalApiReply> guided_quiz_answer(RouteCall&, Json) override { co_return LocalApiReply{200, Json{{"guided", "answer"}}}; }
  asio::awaitable<LocalApiReply> guided_quiz_finish(RouteCall&, std::string, std::optional<std::string>) override {
    co_return LocalApiReply{200, Json{{"guided", "finish"}}};
  }
  asio::awaitable<LocalApiReply> guided_quiz_abandon(RouteCall&, std::string) override {
    co_return LocalApiReply{200, Json{{"guided", "abandon"}}};
  }
  asio::awaitable<LocalApiReply> report_route(RouteCall&, Route, Json) override { co_return ok_reply(); }
  asio::awaitable<common::Result<void, std::string>> handout_route(RouteCall&, std::string) override {
    // Both branches name the result type because the conditional needs one common type, and a bare
    // fail value differs from a success.
    co_return handout_failure ? common::Result<void, std::string>(common::fail(*handout_failure))
                              : common::Result<void, std::string>();
  }
  // Set to make handout_route fail with this text; empty means success.
  std::optional<std::string> handout_failure;
  asio::awaitable<JobAnswer<Json>> handout_audio_index_route(RouteCall&) override { co_return Json{{"items", 0}}; }
  asio::awaitable<std::optional<std::string>> register_picture_file(RouteCall&, common::Bytes, std::string name,
                                                                    std::string owner) override {
    // Records the name and the owner but not the bytes, then answers with picture_sha, which is
    // empty unless the test sets it.
    last_args = Json{{"name", name}, {"owner", owner}};
    co_return picture_sha;
  }
  std::optional<std::string> picture_sha;
  // Counts the request only; no pass is run, so neither pass counter below moves.
  void screens_spawn_sync(RouteCall&) override { ++syncs_spawned; }
  void background_sync_pass(RouteCall&) override { ++background_passes; }
  // Counted apart from background passes, so a test can tell which of the two ways the router
  // used.
  asio::awaitable<void> sync_pass_waiting(RouteCall&) override {
    ++waited_passes;
    co_return;
  }
  int background_passes = 0;
  int waited_passes = 0;
  // Like the stop and flush steps below, it adds its name to order besides counting. The counters
  // alone could not show which step came first.
  asio::awaitable<void> forget_account_store(RouteCall&) override {
    ++stores_forgotten;
    order.push_back("forget");
    co_return;
  }
  // Makes an owned string of the id, since the view need not stay valid after the call.
  void mark_handout_activity(std::string_view user_id) override { activity_marks.emplace_back(user_id); }
  asio::awaitable<void> stop_narration() override {
    ++narration_stops;
    order.push_back("stop");
    co_return;
  }
  asio::awaitable<void> flush_listening_time() override {
    ++listening_flushes;
    order.push_back("flush");
    co_return;
  }

 private:
  // A body with refuse set to "x" is refused with the text x. A refuse member that is not a
  // string, such as 7, still refuses, with an empty text. Other bodies are accepted unchanged.
  static BodyRead quiz_read(const Json& b) {
    if (const Json* r = body_member(b, "refuse")) return BodyRead::refused_at(r->is_string() ? r->get<std::string>() : "");
    return BodyRead::accepted_as(b);
  }
  template <class T>
  JobAnswer<T> run(const JobAnswer<T>& a) {
    // Counted before the hook runs, so a test that holds the job there can already see that it has
    // begun.
    ++jobs_run;
    if (on_job) on_job();
    // Returns a copy, so the same answer serves later calls until the test changes it. The copy is
    // made after the hook, so an answer the hook replaces takes effect in this very call.
    return a;
  }
};

}  // namespace telv::localapi::test_support
