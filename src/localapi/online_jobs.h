#pragma once
// The online features' port over the Slot's content: the tutor's routes need the account core,
// which the router's environment does not hand out, so `app_call` builds this adapter beside its
// `SlotRouterEnv` for each call. Guided quizzes and duels send through the router's own
// authenticated request instead.
#include "localapi/route_ports.h"
#include "online/tutor_routes.h"
#include "store/slot.h"

#include <functional>
#include <memory>

namespace telv::localapi {

struct OnlineJobsSeams {
  // One background sync pass, not waited for (after a conversation operation).
  std::function<void()> background_sync_pass;
  // One sync pass the ask waits for; false when none ran.
  online::WaitedSyncPass sync_pass_waiting;
};

class OnlineJobs final : public OnlinePort {
 public:
  OnlineJobs(std::shared_ptr<const store::SlotContent> content, OnlineJobsSeams seams)
      : content_(std::move(content)), seams_(std::move(seams)) {}

  BodyRead question_report_body(const Json& body) const override;
  BodyRead handout_report_body(const Json& body) const override;
  asio::awaitable<std::optional<LocalApiReply>> duel_route(RouteCall& call) override;
  asio::awaitable<std::optional<LocalApiReply>> bayanihan_route(RouteCall& call) override;

  JobAnswer<std::optional<std::string>> tutor_exam_id_job(Conn& c) override;
  asio::awaitable<LocalApiReply> tutor_route(RouteCall& call, TutorPath path, std::optional<std::string> exam_id) override;
  JobAnswer<std::optional<std::string>> tutor_ask_question_job(Conn& c, const Json& request) override;
  asio::awaitable<LocalApiReply> tutor_ask_continue(RouteCall& call, std::string conversation_id) override;

  asio::awaitable<LocalApiReply> guided_quiz_lookup(RouteCall& call, std::string id,
                                                    std::vector<std::string> installed_codes) override;
  asio::awaitable<LocalApiReply> guided_quiz_answer(RouteCall& call, Json request) override;
  asio::awaitable<LocalApiReply> guided_quiz_finish(RouteCall& call, std::string id,
                                                    std::optional<std::string> tz) override;
  asio::awaitable<LocalApiReply> guided_quiz_abandon(RouteCall& call, std::string id) override;
  asio::awaitable<LocalApiReply> report_route(RouteCall& call, Route route, Json backend_body) override;

 private:
  std::shared_ptr<const store::SlotContent> content_;
  OnlineJobsSeams seams_;
};

}  // namespace telv::localapi
