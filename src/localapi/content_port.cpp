/*
 * Answers the two handout content routes by checking that the Slot's content holds what each one
 * needs and then handing its shared handles to the content subsystem's coroutine.
 */
#include "localapi/content_port.h"

#include "content/audio_index.h"
#include "content/handout_route.h"
#include "localapi/router.h"
#include "study/handouts/exam_choice.h"

namespace telv::localapi {

asio::awaitable<common::Result<void, std::string>> SlotContentPort::handout_route(RouteCall& call,
                                                                                   std::string handout_id) {
  // A null account, content or store cache ends the call here.
  if (!content_ || !content_->content || !content_->store_cache || !content_->account) {
    co_return common::fail(std::string("store_unavailable"));
  }
  auto preparing = content::handout_route(content_->content, content_->store_cache, content_->account, call.user_id,
                                          std::move(handout_id), study::handouts_find_document);
  co_return co_await std::move(preparing);
}

asio::awaitable<JobAnswer<Json>> SlotContentPort::handout_audio_index_route(RouteCall& call) {
  // Missing content is no failure here: the answer is an empty JSON object, and the account is not
  // looked at.
  if (!content_ || !content_->content || !content_->store_cache) co_return Json::object();
  auto reading = content::handout_audio_index_route(content_->content, content_->store_cache, call.runtime, call.user_id);
  co_return co_await std::move(reading);
}

}  // namespace telv::localapi
