// Guided quizzes against the in-process fake backend: the tutor's quiz loaded, answered, finished
// and abandoned through the real authenticated requests, with the content links of an installed
// exam turned into local asset links and the backend's failures in local terms.
#include "online/guided_quiz.h"

#include "account/account_fixture.h"
#include "common/uuid.h"
#include "support/fake_guided.h"

#include <gtest/gtest.h>

#include <atomic>

namespace telv::online {
namespace {

using account::test::AccountTest;
using telv::testing::reply;

// The absolute form of a signed link up to its content folder; the cases append a path to it. A
// link that starts at /storage, without a host, is rewritten as well.
constexpr std::string_view kPrefix = "https://backend.example/storage/v1/object/sign/telv-content-assets/";

class GuidedQuiz : public AccountTest {
 protected:
  // The base fixture has to be ready first, because backend_ is built from its core_ and the calls
  // need the session that the sign-in starts. The tokens are kept since their user_id later finds
  // this user's synced rows.
  void SetUp() override {
    AccountTest::SetUp();
    tokens_ = sign_in_directly();
    backend_ = account_backend_call(*core_);
  }
  // Joins status and body into one value, so a single comparison checks both and a mismatch prints
  // both.
  Json as_json(const OnlineReply& r) { return Json{{"status", r.status}, {"body", r.body}}; }
  // A new quiz offered by the tutor: its id.
  std::string offered() {
    // ASSERT_ works only in functions that return void, so a failed offer is recorded here and
    // gives back an empty id.
    auto r = run(backend_("/v1/web-tutor-quiz", Json{{"conversationId", "c-1"}, {"toolCallId", common::uuid_v4()}}));
    EXPECT_TRUE(r.has_value() && r->status == 200);
    return r ? r->body.value("quizId", "") : "";
  }
  OnlineReply load(const std::string& id, std::vector<std::string> installed) {
    return run(guided_quiz_load(backend_, id, std::move(installed)));
  }
  OnlineReply answer(Json body) { return run(guided_quiz_answer(backend_, std::move(body))); }
  // The callback is where a finish asks for a sync pass. Here it only counts, which shows whether
  // a finish called it and how often.
  OnlineReply finish(const std::string& id, std::optional<std::string> tz = std::nullopt) {
    return run(guided_quiz_finish(backend_, id, std::move(tz), [this] { ++passes_; }));
  }
  // Reads the latest request to `path`; with none sent it gives a null Json, which equals no
  // expected body.
  Json last_body(std::string_view path) {
    const auto sent = fake_.requests_to(path);
    return sent.empty() ? Json() : Json::parse(sent.back().body);
  }
  // Every string of `v` with a signed content link, and every local asset link.
  static void links(const Json& v, std::vector<std::string>& signed_links, std::vector<std::string>& local) {
    // Iterating an object yields its values, so a link used as a key is not collected. Results are
    // appended to both lists, so a caller that reuses them has to clear them first.
    if (v.is_structured()) {
      for (const Json& c : v) links(c, signed_links, local);
    } else if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      if (s.find("/telv-content-assets/") != std::string::npos) signed_links.push_back(s);
      if (s.starts_with("telv-asset://")) local.push_back(s);
    }
  }

  telv::testing::FakeTokens tokens_;
  BackendCall backend_;
  std::atomic<int> passes_{0};
};

// The file name is the last path segment with its query cut off, and the whole string is replaced,
// even text before the link: "see …/a/b/c/stem.png" becomes just the link to stem.png. A name that
// is empty or contains ".." leaves the string untouched, as does a link into another folder such
// as handouts.
TEST(SignedContentAssetUrl, RewritesOnlyUsableLinksToTheExamsFiles) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string p(kPrefix);
  const std::vector<Case> cases{
      {p + "q/img-1.png?token=abc&expires=9", "telv-asset://localhost/EX1/img-1.png"},
      {"see " + p + "a/b/c/stem.png", "telv-asset://localhost/EX1/stem.png"},
      {"/storage/v1/object/sign/telv-content-assets/flat.png", "telv-asset://localhost/EX1/flat.png"},
      {p + "q/..", p + "q/.."},
      {p + "q/a..b.png?t=1", p + "q/a..b.png?t=1"},
      {p + "q/?t=1", p + "q/?t=1"},
      {p, p},
      {"https://backend.example/storage/v1/object/sign/handouts/q/img.png", "https://backend.example/storage/v1/object/sign/handouts/q/img.png"},
      {"plain text", "plain text"},
  };
  for (const Case& c : cases) {
    Json v = c.text;
    signed_content_asset_url(v, "EX1");
    EXPECT_EQ(v, c.expected) << c.text;
  }
  // Deep inside arrays and objects; keys, numbers, booleans and null stay.
  Json body = Json::parse(R"({"a":[1,true,null,{"x":[")" + p + R"(s/one.png"]}],")" + p + R"(k/key.png":")" + p +
                          R"(v/two.png?x"})");
  // The object's second key is itself a signed link and has to survive, while its value loses both
  // path and query: v/two.png?x becomes two.png. Comparing the dumps also checks that the order of
  // keys is kept.
  signed_content_asset_url(body, "EX1");
  EXPECT_EQ(body.dump(), R"({"a":[1,true,null,{"x":["telv-asset://localhost/EX1/one.png"]}],")" + p +
                             R"(k/key.png":"telv-asset://localhost/EX1/two.png"})");
}

// The near misses are a UUID without its hyphens and one whose last group has 11 digits instead of
// 12.
TEST_F(GuidedQuiz, AnIdThatIsNoUuidIsNotFoundWithoutARequest) {
  for (const std::string id : {"local-quiz", "5d0c8a8e2b7a4a539d510c6f2f1f0a01", "", "5d0c8a8e-2b7a-4a53-9d51-0c6f2f1f0a0"}) {
    EXPECT_EQ(as_json(load(id, {"demo"})), Json::parse(R"({"status":404,"body":{"error":"not_found"}})")) << id;
  }
  EXPECT_TRUE(fake_.requests_to("/v1/web-quiz").empty());
}

TEST_F(GuidedQuiz, AnInstalledExamsQuizShowsLocalPicturesThroughToItsFinish) {
  const std::string id = offered();
  // The quiz belongs to "demo", listed second here, so the match has to look past the first
  // installed exam.
  const OnlineReply loaded = load(id, {"other", "demo"});
  ASSERT_EQ(loaded.status, 200);
  EXPECT_FALSE(loaded.body.contains("access"));
  EXPECT_EQ(loaded.body["exam"]["code"], "demo");
  EXPECT_EQ(fake_.requests_to("/v1/web-quiz").back().target, "/v1/web-quiz?id=" + id);
  std::vector<std::string> signed_links, local;
  links(loaded.body, signed_links, local);
  // The streamed text is evaluated only when the check fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(signed_links.empty()) << signed_links.front();
  // Without this check, a reply with no pictures at all would pass the other two.
  EXPECT_FALSE(local.empty());
  for (const auto& l : local) EXPECT_TRUE(l.starts_with("telv-asset://localhost/demo/") && l.find('?') == std::string::npos) << l;
  // Load remembers the exam's code under the quiz id. Answer and finish are given no list of
  // installed exams, yet their replies are rewritten too.
  EXPECT_EQ(guided_store_lookup(id), "demo");

  // A later answer of the same quiz is rewritten too.
  const Json item = loaded.body["items"][1];
  const OnlineReply answered = answer(Json{{"id", id}, {"index", 1}, {"picks", {item["options"][0]["id"]}}, {"submit", true}});
  ASSERT_EQ(answered.status, 200);
  EXPECT_TRUE(answered.body["item"]["revealed"].get<bool>());
  signed_links.clear();
  local.clear();
  links(answered.body, signed_links, local);
  EXPECT_TRUE(signed_links.empty());
  EXPECT_FALSE(local.empty());

  // Loading and answering must not ask for a sync pass; only the finish below does, once.
  EXPECT_EQ(passes_, 0);
  const OnlineReply finished = finish(id, "Asia/Manila");
  ASSERT_EQ(finished.status, 200);
  EXPECT_EQ(finished.body["status"], "finished");
  EXPECT_EQ(passes_, 1);
  signed_links.clear();
  links(finished.body, signed_links, local);
  EXPECT_TRUE(signed_links.empty());
  // The finish left the attempt among the user's synced rows, for the pass to pull.
  const auto state = fake_.sync_state(tokens_.user_id);
  const auto rows = state["rows"];
  // The synced session carries the quiz's own id, so the two can be matched directly.
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const auto& r) {
    return r["kind"] == "sessions" && r["id"] == id && r["data"]["mode"] == "guided";
  }));
  // Finished: the backend locks it, and the reason stays behind.
  EXPECT_EQ(as_json(answer(Json{{"id", id}, {"index", 0}, {"submit", true}})),
            Json::parse(R"({"status":409,"body":{"error":"locked"}})"));
}

TEST_F(GuidedQuiz, AQuizOfAnExamNotInstalledKeepsItsSignedLinks) {
  const std::string id = offered();
  // "demo2" and "DEMO" differ from "demo" by one character and by case: the code has to match
  // exactly, not by prefix or loosely.
  for (const std::vector<std::string>& installed : {std::vector<std::string>{}, {"demo2"}, {"DEMO"}}) {
    const OnlineReply loaded = load(id, installed);
    ASSERT_EQ(loaded.status, 200);
    EXPECT_FALSE(loaded.body.contains("access"));
    std::vector<std::string> signed_links, local;
    links(loaded.body, signed_links, local);
    EXPECT_FALSE(signed_links.empty());
    EXPECT_TRUE(local.empty());
  }
  // With nothing remembered for this id, the answer below keeps its signed links as well.
  EXPECT_EQ(guided_store_lookup(id), std::nullopt);
  const OnlineReply answered = answer(Json{{"id", id}, {"index", 1}, {"submit", true}});
  std::vector<std::string> signed_links, local;
  links(answered.body, signed_links, local);
  EXPECT_FALSE(signed_links.empty());
  EXPECT_TRUE(local.empty());
  // The page loads such a picture straight from the backend's storage, without a bearer.
  common::HttpRequest get;
  get.method = "GET";
  get.url = signed_links.front();
  const auto picture = core_->http->send(get);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->status, 200);
  EXPECT_TRUE(picture->body.starts_with("\x89PNG"));
  // Only the token changes while the path stays the same, so the 403 comes from the signature and
  // not from a missing file.
  get.url = get.url.substr(0, get.url.find("?token=")) + "?token=forged";
  EXPECT_EQ(core_->http->send(get)->status, 403);
}

TEST_F(GuidedQuiz, RequestsCarryOnlyWhatTheBackendTakes) {
  const std::string id = offered();
  // The keys are shuffled, one is unknown and one is null. The sent body has a fixed order and
  // drops those two, but keeps "flagged": false, so a false value does not count as absent.
  answer(Json{{"extra", 1}, {"current", 2}, {"picks", nullptr}, {"flagged", false}, {"index", 2}, {"id", id}});
  const Json sent = last_body("/v1/web-quiz-answer");
  EXPECT_EQ(sent.dump(), R"({"id":")" + id + R"(","index":2,"flagged":false,"current":2})");

  // A time zone of 64 bytes is sent as it is. One of 65 is left out whole, not shortened, and the
  // finish still goes out with the id alone.
  finish(id, std::string(64, 'z'));
  EXPECT_EQ(last_body("/v1/web-quiz-finish"), (Json{{"id", id}, {"tz", std::string(64, 'z')}}));
  finish(id, std::string(65, 'z'));
  EXPECT_EQ(last_body("/v1/web-quiz-finish"), (Json{{"id", id}}));
  finish(id);
  EXPECT_EQ(last_body("/v1/web-quiz-finish"), (Json{{"id", id}}));

  EXPECT_EQ(as_json(run(guided_quiz_abandon(backend_, id))), Json::parse(R"({"status":200,"body":{"ok":true}})"));
  EXPECT_EQ(last_body("/v1/web-quiz-abandon"), (Json{{"id", id}}));
  EXPECT_EQ(load(id, {"demo"}).status, 404);
}

// An error reply keeps its status and its "error" word but loses other members; without a JSON
// error the word becomes "failed". A success whose body is no object, such as a 204 or [1],
// becomes {"ok":true}.
TEST_F(GuidedQuiz, BackendFailuresBecomeLocalCodes) {
  struct Case {
    const char* what;
    telv::testing::ScriptedReply script;
    Json expected;
  };
  auto empty = reply(204, "");
  const std::vector<Case> cases{
      {"409 with a reason", reply(409, R"({"error":"locked","reason":"finished","other":1})"),
       Json::parse(R"({"status":409,"body":{"error":"locked"}})")},
      {"500 HTML", reply(500, "<html>oops</html>", "text/html"), Json::parse(R"({"status":500,"body":{"error":"failed"}})")},
      {"204", empty, Json::parse(R"({"status":200,"body":{"ok":true}})")},
      {"200 array", reply(200, "[1]"), Json::parse(R"({"status":200,"body":{"ok":true}})")},
      {"401", reply(401, R"({"error":"x"})"), Json::parse(R"({"status":401,"body":{"error":"x"}})")},
  };
  const std::string id = common::uuid_v4();
  for (const Case& c : cases) {
    for (const char* path : {"/v1/web-quiz", "/v1/web-quiz-answer", "/v1/web-quiz-finish", "/v1/web-quiz-abandon"}) {
      // Each script serves one request, and each of the four calls below uses up the one for its
      // own path. That is why the id need not belong to an offered quiz.
      fake_.script(path, c.script, 1);
    }
    EXPECT_EQ(as_json(load(id, {"demo"})), c.expected) << c.what;
    EXPECT_EQ(as_json(answer(Json{{"id", id}, {"index", 0}})), c.expected) << c.what;
    const int before = passes_;
    EXPECT_EQ(as_json(finish(id)), c.expected) << c.what;
    // The sync pass is asked for only after a success, so a failed finish leaves the counter where
    // it was.
    EXPECT_EQ(passes_ - before, c.expected["status"] == 200 ? 1 : 0) << c.what;
    EXPECT_EQ(as_json(run(guided_quiz_abandon(backend_, id))), c.expected) << c.what;
  }
  // With the server gone there is no HTTP status to pass on, so the local reply is 503 "offline".
  fake_.stop();
  EXPECT_EQ(as_json(load(id, {"demo"})), Json::parse(R"({"status":503,"body":{"error":"offline"}})"));
  EXPECT_EQ(as_json(finish(id)), Json::parse(R"({"status":503,"body":{"error":"offline"}})"));
}

}  // namespace
}  // namespace telv::online
