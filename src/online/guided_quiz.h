#pragma once
// Guided quizzes: quizzes that live on the backend (the tutor's guided path makes them). The quiz
// screen reads and answers them through the same local paths as a quiz of this device; these
// operations relay each step, turn signed links to installed content into local asset links,
// remember which installed exam a loaded quiz belongs to, and start a sync pass after a finish
// so the session the backend recorded comes down.
#include "online/backend_call.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::online {

// Where signed links to content assets begin.
inline constexpr std::string_view signed_content_asset_prefix = "/storage/v1/object/sign/telv-content-assets/";
// The longest "tz" a finish sends.
inline constexpr std::size_t guided_tz_max_bytes = 64;

// The guided answer's members, in the order the backend gets them.
inline constexpr std::array<std::string_view, 6> kGuidedAnswerKeys{"id", "index", "picks", "submit", "flagged", "current"};

// The same reply rule as every relay of the online features.
inline OnlineReply guided_error_body(const common::Result<RelayAnswer, RelayFailure>& answer) {
  return relay_reply(answer);
}

// Every string of `value` (keys aside) holding a signed content-asset link becomes the local
// asset link of `exam_code` and the link's file name; a link whose file name is empty or holds
// ".." stays as it is. Walks without recursion.
void signed_content_asset_url(Json& value, std::string_view exam_code);

// Process-wide: guided quiz id -> exam code of the installed exam it was loaded for. Never
// emptied while the program runs; not persisted.
struct GuidedStore {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> exams;
};
struct GuidedStoreGuard {
  std::unique_lock<std::mutex> lock;
  std::map<std::string, std::string, std::less<>>& exams;
};
GuidedStoreGuard guided_store_lock();
std::optional<std::string> guided_store_lookup(std::string_view quiz_id);

// "local/quiz" for an id that names no quiz of this device; `installed_codes` are the exam codes
// of the imported bundles.
asio::awaitable<OnlineReply> guided_quiz_load(BackendCall backend, std::string id,
                                              std::vector<std::string> installed_codes);
// "/api/telv/quiz/answer" with the body as the page sent it.
asio::awaitable<OnlineReply> guided_quiz_answer(BackendCall backend, Json body);
// "/api/telv/quiz/finish"; `guided_sync_task` starts a background pass and returns at once.
asio::awaitable<OnlineReply> guided_quiz_finish(BackendCall backend, std::string id, std::optional<std::string> tz,
                                                std::function<void()> guided_sync_task);
// "/api/telv/quiz/abandon".
asio::awaitable<OnlineReply> guided_quiz_abandon(BackendCall backend, std::string id);

}  // namespace telv::online
