/*
 * Relays the steps of a guided quiz to the backend and points signed content links at installed
 * files. Loading a quiz stores its exam code under the quiz id; later answers and finishes look
 * the code up there, as that is how they learn which exam their links belong to. Without a stored
 * code the links stay as the backend sent them.
 */
#include "online/guided_quiz.h"

#include "common/uuid.h"
#include "content/content_paths.h"
#include "online/body_fields.h"

namespace telv::online {
namespace {

// The local link for one string, or nothing when it stays.
std::optional<std::string> local_asset_link(const std::string& text, std::string_view exam_code) {
  const std::size_t at = text.find(signed_content_asset_prefix);
  if (at == std::string::npos) return std::nullopt;
  std::string_view object_path = std::string_view(text).substr(at + signed_content_asset_prefix.size());
  // The query goes first, since a slash inside it would mislead the search for the file name.
  // After the prefix, "a/b.png?t=1" becomes "a/b.png" and then "b.png".
  object_path = object_path.substr(0, object_path.find('?'));
  const std::size_t slash = object_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? object_path : object_path.substr(slash + 1);
  if (name.empty() || name.find("..") != std::string_view::npos) return std::nullopt;
  return content::asset_url(exam_code, name);
}

std::optional<std::string> exam_code_of(const Json& body) {
  const auto exam = body.find("exam");
  if (exam == body.end() || !exam->is_object()) return std::nullopt;
  const auto code = exam->find("code");
  if (code == exam->end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

void rewrite_for_quiz(OnlineReply& reply, const std::string& quiz_id) {
  if (reply.status != 200) return;
  if (auto code = guided_store_lookup(quiz_id)) signed_content_asset_url(reply.body, *code);
}

}  // namespace

void signed_content_asset_url(Json& value, std::string_view exam_code) {
  // The pointers on this stack stay valid because the walk replaces strings in place and never
  // adds or removes members.
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* v = pending.back();
    pending.pop_back();
    if (v->is_array() || v->is_object()) {
      for (Json& child : *v) pending.push_back(&child);
    } else if (v->is_string()) {
      if (auto link = local_asset_link(v->get_ref<const std::string&>(), exam_code)) *v = std::move(*link);
    }
  }
}

// The guard keeps the mutex locked for as long as it lives, and the mutex is not recursive:
// calling `guided_store_lookup` while holding a guard would lock it twice on one thread.
GuidedStoreGuard guided_store_lock() {
  static GuidedStore store;
  return GuidedStoreGuard{std::unique_lock(store.mu), store.exams};
}

std::optional<std::string> guided_store_lookup(std::string_view quiz_id) {
  GuidedStoreGuard g = guided_store_lock();
  const auto it = g.exams.find(quiz_id);
  if (it == g.exams.end()) return std::nullopt;
  // Returns a copy, since the entry may be reassigned once the guard is gone.
  return it->second;
}

asio::awaitable<OnlineReply> guided_quiz_load(BackendCall backend, std::string id,
                                              std::vector<std::string> installed_codes) {
  // The id is joined to the query below without escaping, so this check must come first.
  if (!common::is_uuid_text(id)) co_return error_reply(404, "not_found");
  auto getting = backend("/v1/web-quiz?id=" + id, std::nullopt);
  OnlineReply reply = guided_error_body(co_await std::move(getting));
  if (reply.status != 200 || !reply.body.is_object()) co_return reply;
  reply.body.erase("access");
  const auto code = exam_code_of(reply.body);
  // For an exam that is not installed, the quiz is still returned, but its links stay and no code
  // is stored.
  if (!code || code->empty() || std::find(installed_codes.begin(), installed_codes.end(), *code) == installed_codes.end()) {
    co_return reply;
  }
  signed_content_asset_url(reply.body, *code);
  // Taken after the last `co_await`: a suspended coroutine could resume on another thread, and the
  // mutex must be unlocked by the thread that locked it.
  GuidedStoreGuard g = guided_store_lock();
  g.exams.insert_or_assign(std::move(id), *code);
  co_return reply;
}

asio::awaitable<OnlineReply> guided_quiz_answer(BackendCall backend, Json body) {
  std::string id;
  // A body without a usable id is still relayed; the id here serves only the link lookup.
  if (body.is_object()) {
    const auto it = body.find("id");
    if (it != body.end() && it->is_string()) id = it->get<std::string>();
  }
  auto posting = backend("/v1/web-quiz-answer", pick_body_fields(body, kGuidedAnswerKeys));
  OnlineReply reply = guided_error_body(co_await std::move(posting));
  rewrite_for_quiz(reply, id);
  co_return reply;
}

asio::awaitable<OnlineReply> guided_quiz_finish(BackendCall backend, std::string id, std::optional<std::string> tz,
                                                std::function<void()> guided_sync_task) {
  // Copied, not moved, because the rewrite after the reply needs the id again.
  Json body{{"id", id}};
  // An overlong "tz" is dropped and the finish goes out without it.
  if (tz && tz->size() <= guided_tz_max_bytes) body["tz"] = *tz;
  auto posting = backend("/v1/web-quiz-finish", std::move(body));
  OnlineReply reply = guided_error_body(co_await std::move(posting));
  if (reply.status == 200) {
    rewrite_for_quiz(reply, id);
    if (guided_sync_task) guided_sync_task();
  }
  co_return reply;
}

asio::awaitable<OnlineReply> guided_quiz_abandon(BackendCall backend, std::string id) {
  auto posting = backend("/v1/web-quiz-abandon", Json{{"id", std::move(id)}});
  co_return guided_error_body(co_await std::move(posting));
}

}  // namespace telv::online
