#pragma once
// How each route turns its job's outcome into its reply. Pure functions: the handlers call them
// once the job has answered, and tests call them directly.
#include "localapi/job_outcomes.h"
#include "localapi/reply.h"

#include <string>
#include <vector>

namespace telv::localapi {

// The reply of a job that gave no outcome: 500 "failed".
LocalApiReply job_failure_reply(JobFailure f);

// Screen reads that answer a JSON value: 200 with it.
LocalApiReply value_or_failure(const JobAnswer<Json>& a);
// Reads that find a value or nothing: 200 with it, or 404.
LocalApiReply found_or_not(const JobAnswer<std::optional<Json>>& a);
// Reads whose value is wrapped under one key: 200 {key: value}; nothing found is 404.
LocalApiReply wrapped_value(const JobAnswer<Json>& a, const char* key);
LocalApiReply wrapped_found(const JobAnswer<std::optional<Json>>& a, const char* key);
// Jobs that answer a success flag: true is ok, false is 404.
LocalApiReply flag_ok_or_not_found(const JobAnswer<bool>& a);
// Writes that answer only "done": ok.
LocalApiReply done_ok(const JobAnswer<Done>& a);

LocalApiReply first_run_reply(const JobAnswer<bool>& a);
// "local/ask/question": {"question": value or null, "back": path}.
LocalApiReply ask_question_reply(const JobAnswer<std::optional<Json>>& a, const std::string& back);
LocalApiReply quiz_start_reply(const JobAnswer<QuizStartOutcome>& a);
LocalApiReply quiz_resume_reply(const JobAnswer<QuizResumeOutcome>& a);
// Quiz answer, finish and abandon: a session that is not local goes on to the guided quiz, which
// the caller handles; these answer every other outcome.
LocalApiReply quiz_answer_reply(const JobAnswer<QuizAnswerOutcome>& a);
LocalApiReply quiz_finish_reply(const JobAnswer<QuizFinishOutcome>& a);
LocalApiReply quiz_abandon_reply(const JobAnswer<QuizAbandonOutcome>& a);
LocalApiReply library_op_reply(const JobAnswer<LibraryOpOutcome>& a);
LocalApiReply library_test_finish_reply(const JobAnswer<LibraryTestFinishOutcome>& a);
LocalApiReply grade_reply(const JobAnswer<GradeOutcome>& a);
LocalApiReply cram_activity_reply(const JobAnswer<CramActivityOutcome>& a);
// The study write routes of handouts; a body the job could not read is 400 "invalid_body".
LocalApiReply screens_error_reply(const JobAnswer<StudyWriteOutcome>& a);
LocalApiReply study_write_body_reply(const JobAnswer<StudyWriteBodyOutcome>& a);

// "local/quiz" stage 1: a found value is the screen, except {"moved": true} without "id".
// Nothing found is handed back as nullopt for the next stage.
std::optional<LocalApiReply> quiz_screen_reply(const JobAnswer<std::optional<Json>>& a);

// "local/handout": the text of a failed document fetch as a reply.
LocalApiReply handout_route_failure_reply(std::string_view failure);

}  // namespace telv::localapi
