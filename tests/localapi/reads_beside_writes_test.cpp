// The user's writes are not held behind a long screen read: on the real router, over a real
// account database with a study history, an answer sent while the analytics screen is being
// read is answered before that screen is.
#include "router_fixture.h"
#include "support/home_fixture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <future>

using namespace telv;
using namespace telv::localapi;
using namespace telv::localapi::router_testing;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kReadsNoon = telv::testing::home_now_ms;
// How long the analytics read waits for the answer. Reached only when the answer cannot be
// served while the read runs, which is the fault this test is here to catch.
constexpr auto kPatience = std::chrono::seconds(20);

// The real results port, whose analytics read, once it has gathered its screen, stays on its
// connection until the test says the answer came back, and notes whether it did in time.
class HeldAnalytics final : public ResultsPort {
 public:
  HeldAnalytics(ResultsPort& real) : real_(real) {}
  std::promise<void> reading;
  std::shared_future<void> answered;
  bool answered_while_reading = false;

  JobAnswer<Json> analytics_screen_job(Conn& c, const ExamRequest& r) override {
    auto screen = real_.analytics_screen_job(c, r);
    if (!signalled_) {
      signalled_ = true;
      reading.set_value();
      answered_while_reading = answered.wait_for(kPatience) == std::future_status::ready;
    }
    return screen;
  }
  JobAnswer<std::optional<Json>> ask_question_job(Conn& c, const Json& r) override { return real_.ask_question_job(c, r); }
  JobAnswer<std::optional<Json>> session_detail_job(Conn& c, const std::string& id) override {
    return real_.session_detail_job(c, id);
  }
  JobAnswer<Json> history_screen_job(Conn& c, const HistoryRequest& r) override { return real_.history_screen_job(c, r); }
  JobAnswer<Json> review_screen_job(Conn& c, const ReviewRequest& r) override { return real_.review_screen_job(c, r); }

 private:
  ResultsPort& real_;
  bool signalled_ = false;
};

class ReadsBesideWrites : public RouterTest {
 protected:
  void SetUp() override {
    auto written = on_db([](store::Connection& c) -> common::Result<void, store::StoreError> {
      auto shape = telv::testing::home_fixture_shape(1, telv::testing::home_today, kReadsNoon);
      // The history's size does not matter to the order; a tenth keeps the test quick.
      shape.sessions /= 10;
      shape.cards /= 10;
      TELV_TRY(telv::testing::write_home_fixture(c, shape));
      return telv::testing::put_topic_options(c, "fx-t0-0");
    });
    ASSERT_TRUE(written.has_value());
  }

  RoutePorts ports() {
    RoutePorts p = real_.ports(scripted);
    p.results = &held_;
    return p;
  }
  Json ok(const std::string& path, const Json& body) {
    const std::string reply = call_with(ports(), path, body.dump());
    EXPECT_EQ(reply.substr(0, 4), "200 ") << path << " -> " << reply;
    return reply.starts_with("200 ") ? Json::parse(reply.substr(4)) : Json(nullptr);
  }

  RealStudyPorts real_{kReadsNoon};
  HeldAnalytics held_{real_.results};
};

TEST_F(ReadsBesideWrites, AnAnswerSentWhileAnalyticsIsReadIsAnsweredFirst) {
  const Json started = ok("/api/telv/quiz/start", {{"mode", "practice"}, {"examId", "fx-exam"}, {"topicId", "fx-t0-0"}, {"length", 1}});
  ASSERT_TRUE(started.is_object());
  const std::string id = started.value("id", "");
  const Json screen = ok("local/quiz", {{"id", id}});
  ASSERT_TRUE(screen.is_object());
  const Json option = screen["items"][0]["options"][0]["id"];

  std::promise<void> answered;
  held_.answered = answered.get_future().share();
  auto reading = held_.reading.get_future();
  auto analytics = asio::co_spawn(rt.task_executor(), route_local_api("local/analytics", Json::object(), env, ports(), rt),
                                  asio::use_future);
  ASSERT_EQ(reading.wait_for(kPatience), std::future_status::ready);

  const std::string answer =
      call_with(ports(), "/api/telv/quiz/answer", Json{{"id", id}, {"index", 0}, {"picks", {option}}, {"submit", true}}.dump());
  answered.set_value();
  EXPECT_EQ(answer.substr(0, 4), "200 ") << answer;

  const LocalApiReply screen_reply = analytics.get();
  EXPECT_EQ(screen_reply.status, 200);
  EXPECT_TRUE(held_.answered_while_reading);
  // The answer is in the database the next read sees.
  EXPECT_EQ(ok("local/quiz", {{"id", id}})["items"][0]["picks"], Json::array({option}));
}

}  // namespace
