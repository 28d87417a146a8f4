// The stream tasks against the in-process fake backend: what the headless twin cannot easily
// stage (a refresh that finds no connection, a refused refresh, a shortened per-read wait, an
// abort before the request goes out).
#include "online/event_streams.h"
#include "online/duel_feed.h"
#include "online/tutor_turn.h"

#include "account/account_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace telv::online {
namespace {

using account::test::AccountTest;
using telv::testing::ScriptedReply;

class EventStreams : public AccountTest {
 protected:
  std::optional<Json> stream(StreamSettings s, std::shared_ptr<StreamAbort> abort = std::make_shared<StreamAbort>()) {
    auto sink = [this](const Json& m) {
      events_.push_back(m);
      ++seen_;
    };
    return run(run_event_stream(*core_, s, Json::object(), sink, abort));
  }
  std::vector<Json> events_;  // read once the stream has ended
  std::atomic<int> seen_{0};
};

StreamSettings quick(StreamSettings s) {
  s.per_read = std::chrono::milliseconds(300);
  return s;
}

TEST_F(EventStreams, EndsOfTheRequestBeforeAnyReply) {
  // A token about to expire needs a refresh: refused, it ends the session; without a connection,
  // the stream is offline.
  sign_in_directly(10);
  fake_.revoke_all_sessions();
  EXPECT_EQ(stream(tutor_stream_settings), Json::parse(R"({"ok":false,"error":"signed_out","status":401})"));
  EXPECT_EQ(stream(duel_stream_settings), Json::parse(R"({"ok":false,"error":"signed_out"})"));
  EXPECT_TRUE(fake_.requests_to("/v1/web-tutor-turn").empty());

  sign_in_directly(10);
  fake_.stop();
  EXPECT_EQ(stream(tutor_stream_settings), Json::parse(R"({"ok":false,"error":"offline","status":0})"));
  EXPECT_EQ(stream(duel_stream_settings), Json::parse(R"({"ok":false,"error":"offline"})"));
  EXPECT_TRUE(events_.empty());
}

TEST_F(EventStreams, SilencePastThePerReadWaitIsOfflineAndEventsSentStaySent) {
  sign_in_directly();
  ScriptedReply held = telv::testing::reply(200, "", "text/event-stream");
  held.pieces = {"event: delta\ndata: {\"t\":\"a\"}\n\n"};
  held.stall = true;
  fake_.script("/v1/web-tutor-turn", held);
  fake_.script("/v1/web-pvp-events", held);
  EXPECT_EQ(stream(quick(tutor_stream_settings)), Json::parse(R"({"ok":false,"error":"offline","status":0})"));
  EXPECT_EQ(stream(quick(duel_stream_settings)), Json::parse(R"({"ok":false,"error":"offline"})"));
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0], Json::parse(R"({"event":"delta","data":{"t":"a"}})"));
}

TEST_F(EventStreams, AnAbortedStreamLeavesItsSlotEmpty) {
  sign_in_directly();
  auto before = std::make_shared<StreamAbort>();
  before->abort();
  EXPECT_EQ(stream(tutor_stream_settings, before), std::nullopt);
  EXPECT_TRUE(fake_.requests_to("/v1/web-tutor-turn").empty());

  ScriptedReply held = telv::testing::reply(200, "", "text/event-stream");
  held.pieces = {"event: delta\ndata: 1\n\n"};
  held.stall = true;
  held.heartbeat = std::chrono::milliseconds(50);
  fake_.script("/v1/web-tutor-turn", held);
  auto abort = std::make_shared<StreamAbort>();
  auto aborting = std::thread([&] {
    while (seen_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    abort->abort();
  });
  EXPECT_EQ(stream(tutor_stream_settings, abort), std::nullopt);
  aborting.join();
  EXPECT_EQ(events_.size(), 1u);
  for (int i = 0; i < 100 && fake_.closed_streams().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(fake_.closed_streams(), std::vector<std::string>{"/v1/web-tutor-turn"});
}

}  // namespace
}  // namespace telv::online

namespace telv::online {
namespace {

// The backend takes its time before the head of a turn or a feed: the page's cancel, or a newer
// turn, still ends the call at once. Shown by order, not by a clock: every call here answers
// while the backend still holds every head, which it lets go only at the end.
class HeldHead : public EventStreams {
 protected:
  void SetUp() override {
    sign_in_directly();
    ScriptedReply held = telv::testing::reply(200, "", "text/event-stream");
    held.pieces = {"event: delta\ndata: 1\n\n"};
    held.hold = true;
    fake_.script("/v1/web-tutor-turn", held);
    fake_.script("/v1/web-pvp-events", held);
  }
  void TearDown() override { fake_.release_held(); }

  bool held(int n) {
    for (int i = 0; i < 1000 && fake_.held() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return fake_.held() == n;
  }

  // Generous: the behaviour is the order above; this only keeps a broken build from hanging.
  static constexpr auto kAnswered = std::chrono::seconds(20);
};

TEST_F(HeldHead, CancelOrANewerTurnAnswersBeforeTheBackendLetsGo) {
  std::vector<std::function<void()>> aborts;
  std::mutex mu;
  const auto turn = [&] {
    TurnSeams seams;
    seams.put = [&](std::function<void()> abort) {
      std::lock_guard l(mu);
      if (!aborts.empty() && aborts.back()) aborts.back()();  // a newer turn aborts the one before
      aborts.push_back(std::move(abort));
    };
    return asio::co_spawn(runtime_.task_executor(),
                          tutor_turn(core_, Json{{"action", "send"}, {"text", "hi"}}, [](const Json&) {}, seams),
                          asio::use_future);
  };
  const auto feed = [&](std::string token) {
    FeedSeams seams;
    seams.put = [&](const std::string&, std::function<void()> abort) {
      std::lock_guard l(mu);
      aborts.push_back(std::move(abort));
    };
    seams.remove = [](const std::string&) {};
    const Json body{{"token", token}, {"match_id", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"}};
    return asio::co_spawn(runtime_.task_executor(), duel_events(core_, body, [](const Json&) {}, seams),
                          asio::use_future);
  };

  // The tutor's cancel.
  auto cancelled = turn();
  ASSERT_TRUE(held(1));
  {
    std::lock_guard l(mu);
    aborts.back()();
  }
  ASSERT_EQ(cancelled.wait_for(kAnswered), std::future_status::ready);
  EXPECT_EQ(fake_.held(), 1);
  EXPECT_EQ(cancelled.get(), stream_end_ok());

  // A newer turn replaces the one whose head is held.
  auto replaced = turn();
  ASSERT_TRUE(held(2));
  auto newer = turn();
  ASSERT_EQ(replaced.wait_for(kAnswered), std::future_status::ready);
  EXPECT_EQ(replaced.get(), stream_end_ok());
  ASSERT_TRUE(held(3));

  // The duel's cancel.
  auto feeding = feed("t1");
  ASSERT_TRUE(held(4));
  {
    std::lock_guard l(mu);
    aborts.back()();
  }
  ASSERT_EQ(feeding.wait_for(kAnswered), std::future_status::ready);
  EXPECT_EQ(fake_.held(), 4);
  EXPECT_EQ(feeding.get(), Json::parse(R"({"ok":false,"error":"aborted"})"));

  // Let go, the newer turn streams as usual.
  fake_.release_held();
  ASSERT_EQ(newer.wait_for(kAnswered), std::future_status::ready);
  EXPECT_EQ(newer.get(), stream_end_ok());
}

}  // namespace
}  // namespace telv::online
