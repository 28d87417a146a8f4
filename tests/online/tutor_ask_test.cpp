// The ask's continuation against the in-process fake backend: the conversation counts as opened
// only once a pass ran and the backend holds it.
#include "online/tutor_routes.h"

#include "account/account_fixture.h"

#include <gtest/gtest.h>

namespace telv::online {
namespace {

using account::test::AccountTest;

constexpr std::string_view kConversation = "7f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b";

class TutorAsk : public AccountTest {
 protected:
  Json ask(bool pass_runs) {
    ++passes_asked_;
    WaitedSyncPass pass = [this, pass_runs]() -> asio::awaitable<bool> {
      ++passes_run_;
      co_return pass_runs;
    };
    const OnlineReply r = run(tutor_ask_continue(*core_, std::string(kConversation), pass));
    return Json{{"status", r.status}, {"body", r.body}};
  }
  int passes_asked_ = 0;
  int passes_run_ = 0;
};

TEST_F(TutorAsk, OpensOnlyWhatTheBackendHolds) {
  const auto tokens = sign_in_directly();
  // Nothing pushed yet: the backend does not know it.
  EXPECT_EQ(ask(true), Json::parse(R"({"status":503,"body":{"error":"offline"}})"));
  fake_.sync_put_row(tokens.user_id, "tutorConversations", std::string(kConversation),
                     Json{{"id", kConversation}, {"title", "Question help"}, {"questionRef", "q:x"}});
  EXPECT_EQ(ask(true), Json::parse(R"({"status":200,"body":{"conversationId":"7f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b"}})"));
  const auto asked = fake_.requests_to("/v1/web-tutor-conversation");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked.back().target, "/v1/web-tutor-conversation?id=" + std::string(kConversation));

  // A pass that could not run: the backend is not asked.
  EXPECT_EQ(ask(false), Json::parse(R"({"status":503,"body":{"error":"offline"}})"));
  EXPECT_EQ(fake_.requests_to("/v1/web-tutor-conversation").size(), 2u);

  fake_.script("/v1/web-tutor-conversation", telv::testing::reply(401, "{}"), 1);
  EXPECT_EQ(ask(true), Json::parse(R"({"status":401,"body":{"error":"signed_out"}})"));
  fake_.script("/v1/web-tutor-conversation", telv::testing::reply(429, R"({"error":"slow_down"})"), 1);
  EXPECT_EQ(ask(true), Json::parse(R"({"status":429,"body":{"error":"slow_down"}})"));
  fake_.stop();
  EXPECT_EQ(ask(true), Json::parse(R"({"status":503,"body":{"error":"offline"}})"));
  EXPECT_EQ(passes_run_, passes_asked_);
}

}  // namespace
}  // namespace telv::online
