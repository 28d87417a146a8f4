/*
 * Checks the step between a path and its job: find_route matches the path, then check_route turns
 * the JSON body into a typed request or into a finished error reply. No router is involved. The
 * tests cover the exact path match, the looser group prefixes, the limits and types of body
 * fields, and the defaults that replace unusable optional arguments. The assertions at the end are
 * settled by the compiler and keep a set of ports from being built with one left out.
 */
#include "localapi/routes.h"

#include "common/encoding.h"
#include "localapi/route_ports.h"
#include "scripted_ports.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace telv::localapi;

namespace {

// handout-mark refuses the id "h1", so the rows that test its other fields need real UUID text.
const std::string kUuid = "123e4567-e89b-42d3-a456-426614174000";

std::string refusal_of(const std::string& path, const std::string& body, bool content_open = true) {
  static test_support::ScriptedPorts scripted;
  const auto route = find_route(path);
  // Kept distinct from "ok" and from the error replies, so a mistyped path in the table fails its
  // row instead of dereferencing an empty optional.
  if (!route) return "no route";
  const RoutePorts ports = scripted.ports();
  auto r = check_route(*route, Json::parse(body), CheckContext{ports, content_open});
  if (r) return "ok";
  return std::to_string(r.error().status) + " " + r.error().body.dump();
}

}  // namespace

TEST(Routes, ExactPathsMatchByteForByte) {
  EXPECT_EQ(find_route("local/home"), Route::home);
  EXPECT_EQ(find_route("/api/telv/tutor/ask"), Route::tutor_ask);
  // Nothing is normalised: a change of case, a trailing slash, a leading space and a query string
  // each make an unknown path.
  for (const char* p : {"LOCAL/HOME", "local/home/", " local/home", "local/home?x=1", "", "local/tutorx", "local/duel"}) {
    EXPECT_EQ(find_route(p), std::nullopt) << p;
  }
  // The loop counts from 0 to tutor_ask, so it relies on consecutive enumerators with tutor_ask as
  // the last; a route added after it would go untested. Going from route to path and back also
  // shows that no two of these routes share a path, since find_route could return just one of
  // them.
  for (int i = 0; i <= static_cast<int>(Route::tutor_ask); ++i) {
    const auto r = static_cast<Route>(i);
    EXPECT_EQ(find_route(route_path(r)), r) << route_path(r);
  }
}

// Being in a group and being a known path are separate questions. local/tutorx is in the tutor
// group yet find_tutor_path knows no such path, while "/api/telv/tutor" is outside because the
// prefix goes on past that word.
TEST(Routes, PrefixGroupsTestOnlyTheLeadingBytes) {
  EXPECT_TRUE(in_tutor_group("local/tutorx"));
  EXPECT_TRUE(in_tutor_group("/api/telv/tutor/ask"));
  EXPECT_FALSE(in_tutor_group("/api/telv/tutor"));
  EXPECT_EQ(find_tutor_path("local/tutorx"), std::nullopt);
  EXPECT_EQ(find_tutor_path("/api/telv/tutor/diagram"), TutorPath::diagram);
  EXPECT_TRUE(in_duel_group("local/duelling"));
  EXPECT_TRUE(in_bayanihan_group("/api/telv/bayanihan/x"));
  EXPECT_FALSE(in_bayanihan_group("local/bayani"));
}

// The wording of a refusal belongs to the route. Some name the field as the reason, some say only
// invalid_body, and the cram screen answers 404 for a malformed scope where the flashcard review
// answers 400 and names scope.
TEST(Routes, EveryCheckRefusesWithItsOwnReply) {
  // content_open defaults to true. The rows that end in false close the content store under a
  // handout write, which then gets 503.
  struct Case { std::string path, body, expect; bool content_open = true; };
  // Four leading PNG bytes and five zeros make no complete picture, yet its row expects ok: the
  // check does not decode the image. Data that is not base64, such as "%%", is a bad_image.
  const std::string png = telv::common::base64_encode(telv::common::Bytes{0x89, 'P', 'N', 'G', 0, 0, 0, 0, 0});
  // Limits are tested on both sides: a session id of 64 characters passes and 65 fails, sessionId
  // stops at 160 and a card id at 200. A lastBlockId of 17 is refused by handout-mark but taken by
  // handout-reading. Types are strict: rating 2.0 is refused although whole, and lastReview
  // 9223372036854775808 is one more than a signed 64-bit integer holds. null is accepted for
  // lastReview, lastBlockId in handout-mark and folderId, but not for replace.
  const Case cases[] = {
      {"local/session", R"({"id":""})", R"(400 {"error":"invalid_field","reason":"id"})"},
      {"local/session", R"({"id":")" + std::string(65, 'a') + R"("})", R"(400 {"error":"invalid_field","reason":"id"})"},
      {"local/session", R"({"id":")" + std::string(64, 'a') + R"("})", "ok"},
      {"local/session", R"({"id":5})", R"(400 {"error":"invalid_field","reason":"id"})"},
      {"local/active-exam", R"({})", R"(400 {"error":"invalid_body"})"},
      {"local/active-exam", R"({"exam":"e1"})", "ok"},
      {"local/review", R"(["mistakes"])", R"(400 {"error":"invalid_field","reason":"kind"})"},
      {"local/review", R"({"kind":"Mistakes"})", R"(400 {"error":"invalid_field","reason":"kind"})"},
      {"local/review", R"({"kind":"bookmarks"})", "ok"},
      {"local/quiz", R"(null)", R"(400 {"error":"invalid_field","reason":"id"})"},
      {"local/library/test", R"({})", R"(400 {"error":"invalid_field","reason":"id"})"},
      {"local/handout", R"({})", R"(400 {"error":"invalid_field","reason":"id"})"},
      {"local/handouts/book", R"({"subject":null})", R"(400 {"error":"invalid_field","reason":"subject"})"},
      {"local/ask/question", R"({"refuse":""})", R"(404 {"error":"not_found"})"},
      {"local/flashcards/review", R"({"deck":"a b"})", R"(400 {"error":"invalid_field","reason":"scope"})"},
      {"local/flashcards/review", R"({})", "ok"},
      {"local/flashcards/cram", R"({})", R"(404 {"error":"not_found"})"},
      {"local/flashcards/cram", R"({"folder":"a/b"})", R"(404 {"error":"not_found"})"},
      {"local/flashcards/cram", R"({"folder":"f1"})", "ok"},
      {"local/library", R"({"sel":"bad id"})", "ok"},
      {"/api/telv/quiz/start", R"({"refuse":"mode"})", R"(400 {"error":"invalid_field","reason":"mode"})"},
      {"/api/telv/quiz/answer", R"({"refuse":"picks"})", R"(400 {"error":"invalid_field","reason":"picks"})"},
      {"/api/telv/quiz/finish", R"({})", R"(400 {"error":"invalid_field","reason":"id"})"},
      {"/api/telv/quiz/resume", R"({})", R"(400 {"error":"invalid_body"})"},
      {"/api/telv/quiz/resume", R"({"sessionId":")" + std::string(161, 's') + R"("})", R"(400 {"error":"invalid_body"})"},
      {"/api/telv/quiz/resume", R"({"sessionId":")" + std::string(160, 's') + R"("})", "ok"},
      {"/api/telv/quiz/resume", R"({"sessionId":"s","replace":null})", R"(400 {"error":"invalid_body"})"},
      {"/api/telv/quiz/resume", R"({"sessionId":"s","replace":"yes"})", R"(400 {"error":"invalid_body"})"},
      {"/api/telv/quiz/abandon", R"({"id":7})", R"(400 {"error":"invalid_field","reason":"id"})"},
      {"/api/telv/bookmark", R"({"on":true})", R"(400 {"error":"invalid_field","reason":"questionId"})"},
      {"/api/telv/bookmark", R"({"questionId":"q","on":1})", R"(400 {"error":"invalid_field","reason":"on"})"},
      {"/api/telv/session-star", R"({"id":"s"})", R"(400 {"error":"invalid_field","reason":"on"})"},
      {"/api/telv/settings", R"({"reset_progress":false})", R"(400 {"error":"invalid_body"})"},
      {"/api/telv/settings", R"({"reset_progress":"true"})", R"(400 {"error":"invalid_body"})"},
      {"/api/telv/settings", R"({"fields":{}})", R"(400 {"error":"invalid_body"})"},
      {"/api/telv/settings", R"({"fields":[]})", R"(400 {"error":"invalid_body"})"},
      {"/api/telv/settings", R"({"fields":{"dailyGoal":"x"}})", R"(400 {"error":"invalid_field","reason":"dailyGoal"})"},
      {"/api/telv/settings", R"({})", R"(400 {"error":"invalid_body"})"},
      {"/api/telv/settings", R"({"reset_progress":true})", "ok"},
      {"/api/telv/settings", R"({"fields":{"dailyGoal":30}})", "ok"},
      {"/api/telv/delete-account", R"({"confirm":"Confirm"})", R"(400 {"error":"invalid_body"})"},
      {"/api/telv/delete-account", R"(["confirm"])", R"(400 {"error":"invalid_body"})"},
      {"/api/telv/delete-account", R"({"confirm":"confirm"})", "ok"},
      {"/api/telv/library/image", R"({"kind":"deck","id":"d1","data":")" + png + R"("})", "ok"},
      {"/api/telv/library/image", R"({"kind":"deck","id":"d1","data":"%%"})", R"(400 {"error":"bad_image"})"},
      {"/api/telv/flashcards/grade", R"({"id":"c1","rating":2.0})", R"(400 {"error":"invalid_field","reason":"rating"})"},
      {"/api/telv/flashcards/grade", R"({"id":"c1","rating":5})", R"(400 {"error":"invalid_field","reason":"rating"})"},
      {"/api/telv/flashcards/grade", R"({"id":"c1","rating":0})", R"(400 {"error":"invalid_field","reason":"rating"})"},
      {"/api/telv/flashcards/grade", R"({"id":"c 1","rating":3})", R"(400 {"error":"invalid_field","reason":"id"})"},
      {"/api/telv/flashcards/grade", R"({"id":")" + std::string(200, 'c') + R"(","rating":4})", "ok"},
      {"/api/telv/flashcards/grade", R"({"id":")" + std::string(201, 'c') + R"(","rating":4})", R"(400 {"error":"invalid_field","reason":"id"})"},
      {"/api/telv/flashcards/grade", R"({"id":"c1","rating":1,"lastReview":1.5})", R"(400 {"error":"invalid_field","reason":"lastReview"})"},
      {"/api/telv/flashcards/grade", R"({"id":"c1","rating":1,"lastReview":"5"})", R"(400 {"error":"invalid_field","reason":"lastReview"})"},
      {"/api/telv/flashcards/grade", R"({"id":"c1","rating":1,"lastReview":9223372036854775808})", R"(400 {"error":"invalid_field","reason":"lastReview"})"},
      {"/api/telv/flashcards/grade", R"({"id":"c1","rating":1,"lastReview":null})", "ok"},
      {"/api/telv/flashcards/grade", R"({"id":"c1","rating":1,"lastReview":-5})", "ok"},
      {"/api/telv/flashcards/cram", R"({"deckId":"d1"})", R"(400 {"error":"invalid_body"})"},
      {"/api/telv/flashcards/cram", R"({"answered":3,"deckId":"d1","folderId":"f1"})", R"(400 {"error":"invalid_body"})"},
      {"/api/telv/flashcards/cram", R"({"answered":3})", R"(400 {"error":"invalid_body"})"},
      {"/api/telv/flashcards/cram", R"({"answered":3,"deckId":"d 1"})", R"(400 {"error":"invalid_body"})"},
      {"/api/telv/flashcards/cram", R"({"answered":3,"deckId":"d1","folderId":null})", "ok"},
      {"/api/telv/handout-mark", R"({"handoutId":"h1","read":true})", R"(400 {"error":"invalid_field","reason":"handoutId"})"},
      {"/api/telv/handout-mark", R"({"handoutId":")" + kUuid + R"("})", R"(400 {"error":"invalid_field","reason":"read"})"},
      {"/api/telv/handout-mark", R"({"handoutId":")" + kUuid + R"(","read":true,"lastBlockId":")" + std::string(17, 'b') + R"("})", R"(400 {"error":"invalid_field","reason":"lastBlockId"})"},
      {"/api/telv/handout-mark", R"({"handoutId":")" + kUuid + R"(","read":true,"lastBlockId":5})", R"(400 {"error":"invalid_field","reason":"lastBlockId"})"},
      {"/api/telv/handout-mark", R"({"handoutId":")" + kUuid + R"(","read":true,"lastBlockId":null})", "ok"},
      {"/api/telv/handout-mark", R"({"handoutId":")" + kUuid + R"(","read":true})", R"(503 {"error":"store_unavailable"})", false},
      {"/api/telv/handout-reading", R"({"handoutId":")" + kUuid + R"(","lastBlockId":")" + std::string(17, 'b') + R"("})", "ok"},
      {"/api/telv/handout-reading", R"({"handoutId":")" + kUuid + R"("})", R"(400 {"error":"invalid_field","reason":"lastBlockId"})"},
      {"/api/telv/handout-reading", R"({"handoutId":")" + kUuid + R"(","lastBlockId":"b"})", R"(503 {"error":"store_unavailable"})", false},
      {"/api/telv/handout-marks", R"({})", R"(503 {"error":"store_unavailable"})", false},
      {"/api/telv/handout-bookmark", R"(null)", R"(503 {"error":"store_unavailable"})", false},
      {"/api/telv/handout-bookmark", R"(null)", "ok"},
      {"/api/telv/report", R"({"refuse":"x"})", R"(400 {"error":"invalid_body"})"},
      {"/api/telv/report-handout", R"({"refuse":""})", R"(400 {"error":"invalid_body"})"},
      {"/api/telv/tutor/ask", R"({"refuse":"index"})", R"(400 {"error":"invalid_field","reason":"source"})"},
  };
  // The rows with a refuse key show how far a route passes the given word on: quiz/start repeats
  // "mode" as the reason, report says only invalid_body, and tutor/ask names source although the
  // word was "index".
  for (const auto& c : cases) EXPECT_EQ(refusal_of(c.path, c.body, c.content_open), c.expect) << c.path << " " << c.body;
}

TEST(Routes, ReadsPassTheirArgumentsAsTheRouteSaysOrDefault) {
  test_support::ScriptedPorts scripted;
  const RoutePorts ports = scripted.ports();
  const CheckContext ctx{ports, true};
  const auto args = [&](const char* path, const char* body) {
    // The path must name a route, since the lookup is dereferenced unchecked. The type asked for
    // below must also be the one this route builds, because std::get throws for any other.
    auto r = check_route(*find_route(path), Json::parse(body), ctx);
    EXPECT_TRUE(r.has_value()) << path;
    return r->args;
  };
  // Bad optional arguments do not stop a screen from loading. 12.5 is no integer, "Mock" is not
  // accepted as a mode and "yes" is no boolean, so each falls to its default.
  auto h = std::get<HistoryRequest>(args("local/history", R"({"before":12.5,"mode":"Mock","starred":"yes"})"));
  EXPECT_EQ(h.before, std::nullopt);
  EXPECT_EQ(h.mode, std::nullopt);
  EXPECT_FALSE(h.starred);
  h = std::get<HistoryRequest>(args("local/history", R"({"before":-3,"mode":"guided"})"));
  EXPECT_EQ(h.before, -3);
  EXPECT_EQ(h.before_id, std::nullopt);
  EXPECT_EQ(h.mode, "guided");
  // One JSON key feeds two fields: an integer goes to before and a string to before_id, while the
  // other stays empty.
  h = std::get<HistoryRequest>(args("local/history", R"({"before":"s-42"})"));
  EXPECT_EQ(h.before, std::nullopt);
  EXPECT_EQ(h.before_id, "s-42");
  // The default is true here, so "no" still gives the full review; it takes the boolean false to
  // turn it off.
  EXPECT_TRUE(std::get<ReviewRequest>(args("local/review", R"({"kind":"mistakes","full":"no"})")).full);
  EXPECT_FALSE(std::get<ReviewRequest>(args("local/review", R"({"kind":"mistakes","full":false})")).full);
  EXPECT_EQ(std::get<LibraryRequest>(args("local/library", R"({"shelf":"Decks"})")).shelf, "tests");
  const auto lib = std::get<LibraryRequest>(args("local/library", R"({"shelf":"decks","sel":"d-1"})"));
  EXPECT_EQ(lib.shelf, "decks");
  EXPECT_EQ(lib.selected_deck, "d-1");
  // A malformed seed is dropped and the request goes through, although a malformed scope on the
  // same route is a 404.
  auto cram = std::get<CramScreenRequest>(args("local/flashcards/cram", R"({"deck":"d1","seed":"a-b"})"));
  EXPECT_EQ(cram.seed, std::nullopt);
  cram = std::get<CramScreenRequest>(args("local/flashcards/cram", R"({"deck":"d1","seed":"abc"})"));
  EXPECT_EQ(cram.seed, "abc");
  EXPECT_EQ(std::get<StudyRequest>(args("local/study", R"({"random":1})")).random, false);
  // notes is set by the path, not by the body, which is empty here.
  EXPECT_TRUE(std::get<HandoutsRequest>(args("local/handouts/notes", "{}")).notes);
  const auto fin = std::get<QuizFinishRequest>(args("/api/telv/quiz/finish", R"({"id":"s1","tz":5})"));
  EXPECT_EQ(fin.tz, std::nullopt);
  // deckId 7 is not a string and is ignored, which leaves the folder as the scope. Two valid
  // strings together are refused, as a row in the table above shows.
  const auto cr = std::get<CramResultRequest>(args("/api/telv/flashcards/cram", R"({"answered":1,"folderId":"f","deckId":7})"));
  EXPECT_EQ(cr.scope, (FlashcardScope{FlashcardScope::Kind::folder, "f"}));
}

// No route answers for a subsystem that is missing: a set of ports, and the call's share of it, is
// made of every port or does not compile.
static_assert(!std::is_default_constructible_v<RoutePorts>);
// Eight ports where the constructor takes nine: only the last is left out, and that alone must
// keep the set from being built.
static_assert(!std::is_constructible_v<RoutePorts, QuizPort&, ResultsPort&, LibraryPort&, HandoutsPort&,
                                       ScreensPort&, OnlinePort&, ContentPort&, SyncPort&>);
static_assert(!std::is_default_constructible_v<CallPorts>);
// The same holds for a call's share: these three ports alone do not make one.
static_assert(!std::is_constructible_v<CallPorts, OnlinePort&, ContentPort&, SyncPort&>);
