/*
 * Sends paths and bodies through the whole router and checks the reply together with its side
 * effects. A request can stop at sign-in, at the store, at the route lookup, at a body or
 * re-authentication check, or in the job itself, and the counters of jobs, lookups, syncs and
 * backend requests show how far it got. The ports are scripted unless a test swaps one in, so a
 * test picks the outcome and sees what the router makes of it. The exam code tests run the real
 * job on the account database.
 */
#include "content/content_store.h"
#include "localapi/router.h"

#include "localapi/installed_exam_codes.h"
#include "localapi/store_job_runner.h"
#include "store/account_db.h"
#include "store/connection.h"
#include "store/db_call.h"
#include "store/job_channel.h"

#include "router_fixture.h"
#include "scripted_ports.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <fstream>
#include <mutex>

using namespace telv::localapi;
using telv::common::fail;
using test_support::ScriptedPorts;

namespace {

using namespace telv::localapi::router_testing;

}  // namespace

// A signed-out caller gets 401 and a closed store 503 whatever the path, so neither reply reveals
// whether a route exists.
TEST_F(RouterTest, GuardsComeFirstEvenForUnknownPaths) {
  env.user.reset();
  EXPECT_EQ(call("local/home"), R"(401 {"error":"signed_out"})");
  EXPECT_EQ(call("no/such/path"), R"(401 {"error":"signed_out"})");
  env.user = kUser;
  env.store_opens = false;
  EXPECT_EQ(call("local/home"), R"(503 {"error":"store_unavailable"})");
  EXPECT_EQ(call(""), R"(503 {"error":"store_unavailable"})");
  EXPECT_EQ(scripted.jobs_run.load(), 0);
}

// local/tutorx and local/duel/x begin like their groups and still end in the same 501 as an empty
// or wrongly cased path: belonging to a group does not make a path a route.
TEST_F(RouterTest, PathsThatNoRouteTakesAreUnavailable) {
  for (const char* p : {"LOCAL/HOME", "local/home/", "local/tutorx", "local/duel/x", "/api/telv/bayanihan/zz", ""}) {
    EXPECT_EQ(call(p), R"(501 {"error":"unavailable"})") << p;
  }
}

TEST_F(RouterTest, TutorGroupReadsTheExamIdOnlyWhenItIsUuidText) {
  // This text is what the scripted job returns as the exam id. UUID text reaches the reply; other
  // text and a failed job both become null, and the status stays 200.
  scripted.text = std::optional<std::string>("9b2e4567-e89b-42d3-a456-426614174000");
  EXPECT_EQ(call("local/tutor"), R"(200 {"examId":"9b2e4567-e89b-42d3-a456-426614174000"})");
  scripted.text = std::optional<std::string>("exam-1");
  EXPECT_EQ(call("local/tutor"), R"(200 {"examId":null})");
  scripted.text = fail(JobFailure::failed);
  EXPECT_EQ(call("local/tutor"), R"(200 {"examId":null})");
  // "/api/telv/tutor/ask" passes the group's step, then matches as an exact route.
  scripted.jobs_run = 0;
  scripted.text = std::optional<std::string>("conv-1");
  EXPECT_EQ(call("/api/telv/tutor/ask", R"({"source":"quiz"})"), R"(200 {"conversationId":"conv-1"})");
  // Counted from the reset above, the two jobs belong to this one call: the group's step and the
  // ask itself.
  EXPECT_EQ(scripted.jobs_run.load(), 2);
}

// Each row scripts the outcome its route reads and sends a body that passes the check, so the
// reply comes from the outcome. NotLocal from answer or finish is no error: it hands the request
// to the guided quiz.
TEST_F(RouterTest, JobOutcomesBecomeTheRoutesReplies) {
  const std::string uuid = kUser;
  struct Case { std::string name, path, body; std::function<void(ScriptedPorts&)> set; std::string want; };
  const Case cases[] = {
      {"failing job", "local/home", "{}", [](auto& s) { s.value = fail(JobFailure::failed); }, R"(500 {"error":"failed"})"},
      {"home value", "local/home", "{}", [](auto& s) { s.value = Json{{"home", 1}}; }, R"(200 {"home":1})"},
      {"handout too many", "/api/telv/handout-mark", R"({"handoutId":")" + uuid + R"(","read":true})",
       [](auto& s) { s.study_write = StudyWriteOutcome{TooMany{}}; }, R"(429 {"error":"too_many"})"},
      {"marks too many", "/api/telv/handout-marks", "{}",
       [](auto& s) { s.study_write_body = StudyWriteBodyOutcome{StudyWriteOutcome{TooMany{}}}; }, R"(429 {"error":"too_many"})"},
      {"cram too many", "/api/telv/flashcards/cram", R"({"answered":2,"deckId":"d1"})",
       [](auto& s) { s.cram = CramActivityOutcome{TooMany{}}; }, R"(400 {"error":"too_many"})"},
      {"library refusal", "/api/telv/library/op", R"({"op":"x"})",
       [](auto& s) { s.library_op = LibraryOpOutcome{Refused{"name_taken"}}; }, R"(400 {"error":"invalid","reason":"name_taken"})"},
      {"session missing", "local/session", R"({"id":"s1"})", [](auto& s) { s.found = std::optional<Json>(); },
       R"(404 {"error":"not_found"})"},
      {"settings screen", "local/settings", "{}", [](auto& s) { s.value = Json::object(); }, R"(200 {"settings":{}})"},
      {"first run", "local/first-run", "{}", [](auto& s) { s.flag = true; }, R"(200 {"done":true})"},
      {"star missing", "/api/telv/session-star", R"({"id":"s","on":true})", [](auto& s) { s.flag = false; },
       R"(404 {"error":"not_found"})"},
      {"resume too large", "/api/telv/quiz/resume", R"({"sessionId":"s"})",
       [](auto& s) { s.resume = QuizResumeOutcome{TooLarge{}}; }, R"(409 {"error":"too_large"})"},
      {"answer not local goes guided", "/api/telv/quiz/answer", "{}",
       [](auto& s) { s.answer = QuizAnswerOutcome{NotLocal{}}; }, R"(200 {"guided":"answer"})"},
      {"finish not local goes guided", "/api/telv/quiz/finish", R"({"id":"g"})",
       [](auto& s) { s.finish = QuizFinishOutcome{NotLocal{}}; }, R"(200 {"guided":"finish"})"},
      {"grade stale", "/api/telv/flashcards/grade", R"({"id":"c1","rating":3,"lastReview":null})",
       [](auto& s) { s.grade = GradeOutcome{Stale{}}; }, R"(200 {"changed":true,"current":null})"},
      {"book", "local/handouts/book", R"({"subject":"s"})", [](auto& s) { s.found = std::optional<Json>(Json(1)); },
       R"(200 {"book":1})"},
      {"ask", "local/ask/question", R"({"i":"1"})", [](auto& s) { s.found = std::optional<Json>(); },
       R"(200 {"question":null,"back":"/review"})"},
  };
  for (const auto& c : cases) {
    // Nothing is cleared between rows. Earlier outcomes stay in place, so a new row has to set the
    // field its own route reads.
    c.set(scripted);
    EXPECT_EQ(call(c.path, c.body), c.want) << c.name;
  }
}

TEST_F(RouterTest, WorkerThatHasEndedAnswersFailed) {
  // A good value is ready, so a 200 would show that the job had run after all.
  scripted.value = Json::object();
  auto ch = telv::store::JobChannel::make();
  // This runner sends through a channel whose receiver is destroyed on the next line, so nobody is
  // left to take the job. The router must still get an answer, a failed job, instead of waiting
  // for ever.
  env.runner = std::make_shared<StoreJobRunner>(std::make_shared<telv::store::AccountDb>(ch.sender, "gone.db"));
  { telv::store::JobReceiver gone = std::move(ch.receiver); }
  EXPECT_EQ(call("local/home"), R"(500 {"error":"failed"})");
  EXPECT_EQ(scripted.jobs_run.load(), 0);
}

TEST_F(RouterTest, SettingsResetNeedsAFreshReauthenticationBeforeAnyWrite) {
  scripted.done = Done{};
  env.reauth_fresh = false;
  EXPECT_EQ(call("/api/telv/settings", R"({"reset_progress":true})"), R"(403 {"error":"reauth_required"})");
  // Zero jobs shows that the refusal came before the write, not after a write whose result was
  // then hidden.
  EXPECT_EQ(scripted.jobs_run.load(), 0);
  EXPECT_EQ(scripted.syncs_spawned.load(), 0);
  // A plain change needs none, and starts a sync pass once written.
  EXPECT_EQ(call("/api/telv/settings", R"({"fields":{"dailyGoal":10}})"), R"(200 {"ok":true})");
  EXPECT_EQ(scripted.syncs_spawned.load(), 1);
  scripted.done = fail(JobFailure::failed);
  env.reauth_fresh = true;
  EXPECT_EQ(call("/api/telv/settings", R"({"reset_progress":true})"), R"(500 {"error":"failed"})");
  // Still 1: a write that failed has nothing to sync, so no second pass starts.
  EXPECT_EQ(scripted.syncs_spawned.load(), 1);
}

TEST_F(RouterTest, QuizScreenFallsBackToTheGuidedQuiz) {
  scripted.found = std::optional<Json>(Json{{"moved", true}});
  EXPECT_EQ(call("local/quiz", R"({"id":"s1"})"), R"(409 {"error":"moved"})");
  scripted.found = std::optional<Json>();
  // The duplicate shows that the codes reach the lookup just as the job gave them.
  scripted.codes = std::vector<std::string>{"NLE", "NLE"};
  // An id that is not UUID text is not worth a lookup: the reply is 404 and the counter stays at
  // zero.
  EXPECT_EQ(call("local/quiz", R"({"id":"not-a-uuid"})"), R"(404 {"error":"not_found"})");
  EXPECT_EQ(scripted.guided_lookups.load(), 0);
  EXPECT_EQ(call("local/quiz", R"({"id":")" + kUser + R"("})"), R"(200 {"guided":")" + kUser + R"("})");
  EXPECT_EQ(scripted.lookup_codes, (std::vector<std::string>{"NLE", "NLE"}));
  // Without its codes the lookup still takes place, with an empty list. The assertion below tells
  // this from a skipped lookup, which would have left the two NLE entries behind.
  scripted.codes = fail(JobFailure::failed);
  call("local/quiz", R"({"id":")" + kUser + R"("})");
  EXPECT_EQ(scripted.lookup_codes, std::vector<std::string>{});
}

TEST_F(RouterTest, LibraryPictureIsRegisteredUnderANewName) {
  const std::string png = "iVBORw0KGgoAAAANSUhEUg==";
  const std::string body = R"({"kind":"test","id":"t-1","data":")" + png + R"("})";
  scripted.found = std::optional<Json>();
  EXPECT_EQ(call("/api/telv/library/image", body), R"(404 {"error":"not_found"})");
  // A failed lookup answers like a missing target, with 404 and not 500.
  scripted.found = fail(JobFailure::failed);
  EXPECT_EQ(call("/api/telv/library/image", body), R"(404 {"error":"not_found"})");
  // The target now exists but no picture_sha is scripted yet, so this 500 comes from a step after
  // the lookup.
  scripted.found = std::optional<Json>(Json::object());
  EXPECT_EQ(call("/api/telv/library/image", body), R"(500 {"error":"failed"})");
  scripted.picture_sha = std::string(64, 'a');
  const std::string reply = call("/api/telv/library/image", body);
  // The name is new on each call, so it is read from the job's arguments and checked by shape:
  // "t-1/" takes 4 characters, the UUID 36 and the ending 4, which makes 44. The UUID keeps two
  // pictures of the same test from sharing a name.
  const Json name = (*scripted.last_args)["name"];
  EXPECT_EQ((*scripted.last_args)["owner"], "quiz");
  ASSERT_EQ(name.get<std::string>().size(), std::string("t-1/").size() + 36 + 4);
  EXPECT_TRUE(is_uuid_text(name.get<std::string>().substr(4, 36)));
  EXPECT_EQ(reply, R"(200 {"path":)" + name.dump() + R"(,"sha256":")" + std::string(64, 'a') + R"("})");
}

TEST_F(RouterTest, HandoutRoutesNeedTheContentStore) {
  scripted.handout_failure = "busy";
  EXPECT_EQ(call("local/handout", R"({"id":"h1"})"), R"(503 {"error":"busy"})");
  scripted.handout_failure.reset();
  scripted.found = std::optional<Json>(Json{{"blocks", 2}});
  EXPECT_EQ(call("local/handout", R"({"id":"h1"})"), R"(200 {"handout":{"blocks":2}})");
  EXPECT_EQ(call("local/handout-audio-index"), R"(200 {"audio":{"items":0}})");
  // From here the 503 has another cause than the busy above: there is no store handle at all, and
  // the three routes must say so in the same words.
  env.content.reset();
  EXPECT_EQ(call("local/handout", R"({"id":"h1"})"), R"(503 {"error":"store_unavailable"})");
  EXPECT_EQ(call("local/handout-audio-index"), R"(503 {"error":"store_unavailable"})");
  EXPECT_EQ(call("/api/telv/handout-bookmark"), R"(503 {"error":"store_unavailable"})");
}

TEST_F(RouterTest, HandoutActiveMarksTheSignedInAccount) {
  EXPECT_EQ(call("local/handout-active"), R"(200 {"ok":true})");
  // Even an array is accepted, because the account comes from the session and not from the body.
  // The second mark is kept, not merged with the first.
  EXPECT_EQ(call("local/handout-active", "[1]"), R"(200 {"ok":true})");
  EXPECT_EQ(scripted.activity_marks, (std::vector<std::string>{kUser, kUser}));
}

TEST_F(RouterTest, RelaysKeepTheBackendsWords) {
  // Fractions are cut off, not rounded: 12.9 gives 12, where rounding would give 13.
  env.backend = RelayAnswer{200, Json{{"balance", 12.9}}};
  EXPECT_EQ(call("local/credits"), R"(200 {"balance":12})");
  env.backend = RelayAnswer{503, Json{{"error", "maintenance"}}};
  EXPECT_EQ(call("local/credits"), R"(503 {"error":"maintenance"})");
  env.backend = RelayAnswer{200, Json{{"items", Json::array()}}};
  EXPECT_EQ(call("local/announcements"), R"(200 {"items":[]})");
  ASSERT_EQ(env.requests.size(), 3u);
  EXPECT_EQ(env.requests[0].first, "/v1/ai-credits");
  EXPECT_EQ(env.requests[2].first, "/v1/announcements");
  // nullopt means that no body was given, unlike the empty object that account deletion sends.
  EXPECT_EQ(env.requests[2].second, std::nullopt);
}

TEST_F(RouterTest, AccountDeletionCleansUpOnlyAfterTheBackendConfirmed) {
  const auto account_dir = env.dir / "accounts" / kUser;
  env.order = &scripted.order;

  // The word is case-sensitive, and "Confirm" is refused without a request to the backend.
  EXPECT_EQ(call("/api/telv/delete-account", R"({"confirm":"Confirm"})"), R"(400 {"error":"invalid_body"})");
  env.reauth_fresh = false;
  EXPECT_EQ(call("/api/telv/delete-account", R"({"confirm":"confirm"})"), R"(403 {"error":"reauth_required"})");
  EXPECT_TRUE(env.requests.empty());
  env.reauth_fresh = true;
  env.backend = fail(RelayFailure::offline);
  EXPECT_EQ(call("/api/telv/delete-account", R"({"confirm":"confirm"})"), R"(503 {"error":"offline"})");
  env.backend = RelayAnswer{409, Json{{"error", "pending_payment"}}};
  EXPECT_EQ(call("/api/telv/delete-account", R"({"confirm":"confirm"})"), R"(409 {"error":"pending_payment"})");
  // Being offline and the 409 both leave the account whole: the file is there and no cleanup step
  // has begun.
  EXPECT_TRUE(std::filesystem::exists(account_dir / "telv.db"));
  EXPECT_TRUE(scripted.order.empty());

  env.backend = RelayAnswer{200, nullptr};
  env.sign_out_ok = false;  // a failed step is reported on stderr, not to the interface
  EXPECT_EQ(call("/api/telv/delete-account", R"({"confirm":"confirm"})"), R"(200 {"ok":true})");
  EXPECT_EQ(env.requests.back().first, "/v1/delete-account");
  EXPECT_EQ(env.requests.back().second, Json::object());
  // Sign-out fails here, yet forget and the removal of the directory still follow. Once the
  // backend has confirmed the deletion, a failed step does not stop the local cleanup half way.
  EXPECT_EQ(scripted.order, (std::vector<std::string>{"stop", "flush", "sign-out", "forget"}));
  EXPECT_FALSE(std::filesystem::exists(account_dir));
}

TEST_F(RouterTest, InstalledExamCodesComeFromEveryImportedBundle) {
  auto seeded = telv::store::db_call_blocking(env.test_db.db, [](telv::store::Connection& c) {
    // The version plays no part in the listing: CPA is expected although its version is 0.
    return c.exec("INSERT INTO bundles_imported (exam_code, version) VALUES ('NLE', 3), ('CPA', 0);");
  });
  ASSERT_TRUE(seeded.has_value());
  auto codes = telv::store::db_call_blocking(env.test_db.db, [](telv::store::Connection& c) { return installed_exam_codes_job(c); });
  ASSERT_TRUE(codes.has_value());
  std::sort(codes->begin(), codes->end());
  EXPECT_EQ(*codes, (std::vector<std::string>{"CPA", "NLE"}));

  // Through the quiz screen: an id that names no local session goes to the guided lookup with them.
  RoutePorts ports = scripted.ports();
  // Only the screens port becomes the real one, so the codes now come from the database through
  // the runner while the guided lookup stays scripted.
  ports.screens = &screens_jobs();
  scripted.found = std::optional<Json>();
  EXPECT_EQ(call_with(ports, "local/quiz", R"({"id":")" + kUser + R"("})"), R"(200 {"guided":")" + kUser + R"("})");
  ASSERT_TRUE(scripted.lookup_codes.has_value());
  EXPECT_EQ(scripted.lookup_codes->size(), 2u);
}

TEST_F(RouterTest, InstalledExamCodesSkipWhatDoesNotReadAsText) {
  // A blob keeps its storage class even in a TEXT column; it is skipped, the others are listed.
  auto seeded = telv::store::db_call_blocking(env.test_db.db, [](telv::store::Connection& c) {
    // The blob is inserted between two texts. A job that stopped at it could lose B, and one that
    // treated it as an error would return no list at all.
    return c.exec("INSERT INTO bundles_imported (exam_code, version) VALUES ('A', 1), (X'FF00', 1), ('B', 2);");
  });
  ASSERT_TRUE(seeded.has_value());
  auto codes = telv::store::db_call_blocking(env.test_db.db, [](telv::store::Connection& c) { return installed_exam_codes_job(c); });
  ASSERT_TRUE(codes.has_value());
  std::sort(codes->begin(), codes->end());
  EXPECT_EQ(*codes, (std::vector<std::string>{"A", "B"}));
}
