/*
 * Checks how job outcomes and plain values turn into the status and JSON body that the interface
 * receives. Each outcome is built by hand, passed to its reply function and compared as one line
 * of text, with no router, job or database involved. Failed jobs, absent values and refusals named
 * by the job are told apart by status or error word. One function can also give no reply at all,
 * which leaves the fallback to its caller.
 */
#include "localapi/route_replies.h"

#include <gtest/gtest.h>

using namespace telv::localapi;
using telv::common::fail;

namespace {

// Joining status and body lets one comparison cover both, as in 404 {"error":"not_found"}. Key
// order counts too: {"ok":true,"id":"n1"} is not alphabetical, so a reply has to keep the order in
// which its keys were added.
std::string reply_text(const LocalApiReply& r) { return std::to_string(r.status) + " " + r.body.dump(); }

}  // namespace

// The same failure converts to the result type each function takes, so all four must agree on 500
// although their outcome types differ.
TEST(RouteReplies, JobsThatGiveNoOutcomeFail) {
  EXPECT_EQ(reply_text(value_or_failure(fail(JobFailure::failed))), R"(500 {"error":"failed"})");
  EXPECT_EQ(reply_text(screens_error_reply(fail(JobFailure::failed))), R"(500 {"error":"failed"})");
  EXPECT_EQ(reply_text(quiz_start_reply(fail(JobFailure::failed))), R"(500 {"error":"failed"})");
  // This reply is optional, and a failed job has to fill it: an empty one would send the failure
  // down the path for a missing session.
  EXPECT_EQ(reply_text(*quiz_screen_reply(fail(JobFailure::failed))), R"(500 {"error":"failed"})");
}

// An alternative has no fixed status: TooMany is 400 from the cram reply but 429 from the study
// writes, and InProgress is a 200 carrying activeId, not an error. Absence differs too:
// found_or_not answers 404, while the ask reply stays 200 with a null question.
TEST(RouteReplies, EveryOutcomeHasItsReply) {
  struct Case { std::string name; LocalApiReply got; std::string want; };
  const Case cases[] = {
      {"value", value_or_failure(Json{{"a", 1}}), R"(200 {"a":1})"},
      {"found", found_or_not(std::optional<Json>(Json::array())), "200 []"},
      {"not found", found_or_not(std::optional<Json>()), R"(404 {"error":"not_found"})"},
      {"settings", wrapped_value(Json{{"theme", "dark"}}, "settings"), R"(200 {"settings":{"theme":"dark"}})"},
      {"book", wrapped_found(std::optional<Json>(Json(1)), "book"), R"(200 {"book":1})"},
      {"flag true", flag_ok_or_not_found(true), R"(200 {"ok":true})"},
      {"flag false", flag_ok_or_not_found(false), R"(404 {"error":"not_found"})"},
      {"first run", first_run_reply(false), R"(200 {"done":false})"},
      {"ask", ask_question_reply(std::optional<Json>(), "/review"), R"(200 {"question":null,"back":"/review"})"},
      {"started", quiz_start_reply(QuizStartOutcome{Started{"s1"}}), R"(200 {"id":"s1"})"},
      {"in progress", quiz_start_reply(QuizStartOutcome{InProgress{"s0"}}), R"(200 {"activeId":"s0"})"},
      {"empty pool", quiz_start_reply(QuizStartOutcome{EmptyPool{}}), R"(409 {"error":"empty_pool"})"},
      {"resume too large", quiz_resume_reply(QuizResumeOutcome{TooLarge{}}), R"(409 {"error":"too_large"})"},
      {"answered without item", quiz_answer_reply(QuizAnswerOutcome{Answered{}}), R"(200 {"item":null})"},
      {"answer bad field", quiz_answer_reply(QuizAnswerOutcome{BadField{"picks"}}), R"(400 {"error":"invalid_field","reason":"picks"})"},
      {"answer locked", quiz_answer_reply(QuizAnswerOutcome{Locked{}}), R"(409 {"error":"locked"})"},
      {"answer time up", quiz_answer_reply(QuizAnswerOutcome{TimeUp{}}), R"(409 {"error":"time_up"})"},
      {"finish moved", quiz_finish_reply(QuizFinishOutcome{Moved{}}), R"(409 {"error":"moved"})"},
      {"abandon", quiz_abandon_reply(QuizAbandonOutcome{Done{}}), R"(200 {"ok":true})"},
      {"library applied", library_op_reply(LibraryOpOutcome{Applied{"n1", std::nullopt}}), R"(200 {"ok":true,"id":"n1"})"},
      {"library deleted", library_op_reply(LibraryOpOutcome{Applied{std::nullopt, Json(3)}}), R"(200 {"ok":true,"deleted":3})"},
      {"library refused", library_op_reply(LibraryOpOutcome{Refused{"cycle"}}), R"(400 {"error":"invalid","reason":"cycle"})"},
      {"library unreadable", library_op_reply(LibraryOpOutcome{Unreadable{}}), R"(400 {"error":"invalid_body"})"},
      {"library changed", library_op_reply(LibraryOpOutcome{Changed{}}), R"(409 {"error":"changed"})"},
      {"test finish changed", library_test_finish_reply(LibraryTestFinishOutcome{Changed{}}), R"(409 {"error":"changed"})"},
      {"grade stale", grade_reply(GradeOutcome{Stale{}}), R"(200 {"changed":true,"current":null})"},
      {"grade stale card", grade_reply(GradeOutcome{Stale{Json{{"due", 1}}}}), R"(200 {"changed":true,"current":{"due":1}})"},
      {"cram too many", cram_activity_reply(CramActivityOutcome{TooMany{}}), R"(400 {"error":"too_many"})"},
      {"handout too many", screens_error_reply(StudyWriteOutcome{TooMany{}}), R"(429 {"error":"too_many"})"},
      {"handout invalid", screens_error_reply(StudyWriteOutcome{Invalid{}}), R"(400 {"error":"invalid"})"},
      {"handout done id", screens_error_reply(StudyWriteOutcome{DoneWithId{"m1"}}), R"(200 {"ok":true,"id":"m1"})"},
      {"marks unreadable", study_write_body_reply(StudyWriteBodyOutcome{Unreadable{}}), R"(400 {"error":"invalid_body"})"},
      {"marks too many", study_write_body_reply(StudyWriteBodyOutcome{StudyWriteOutcome{TooMany{}}}), R"(429 {"error":"too_many"})"},
      {"handout gone", handout_route_failure_reply("handout_gone"), R"(404 {"error":"not_found"})"},
      {"handout busy", handout_route_failure_reply("busy"), R"(503 {"error":"busy"})"},
      {"handout offline", handout_route_failure_reply("offline"), R"(503 {"error":"offline"})"},
      {"handout other", handout_route_failure_reply("http_500"), R"(502 {"error":"handout_unavailable"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_text(c.got), c.want) << c.name;
}

// The 409 needs moved to be the boolean true and no id beside it. With an id, or with the string
// "true", the job's value goes out unchanged as a 200.
TEST(RouteReplies, QuizScreenMovedOnlyWithoutId) {
  EXPECT_EQ(reply_text(*quiz_screen_reply(std::optional<Json>(Json{{"moved", true}}))), R"(409 {"error":"moved"})");
  EXPECT_EQ(reply_text(*quiz_screen_reply(std::optional<Json>(Json{{"moved", true}, {"id", "s"}}))), R"(200 {"moved":true,"id":"s"})");
  EXPECT_EQ(reply_text(*quiz_screen_reply(std::optional<Json>(Json{{"moved", "true"}}))), R"(200 {"moved":"true"})");
  // An absent value gives no reply instead of a 404, so the router can still try the guided quiz.
  EXPECT_FALSE(quiz_screen_reply(std::optional<Json>()).has_value());
}
