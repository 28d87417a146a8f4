// The stream tasks against the in-process fake backend: what the headless twin cannot easily
// stage (a refresh that finds no connection, a refused refresh, a shortened per-read wait, an
// abort before the request goes out).
#include "online/event_streams.h"

#include "account/account_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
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
