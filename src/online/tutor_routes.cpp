/*
 * Turns the page's tutor calls into backend requests and the answers into an OnlineReply.
 * tutor_route chooses the backend path, and its cases go through relay and relay_reply, except for
 * diagram, which builds its own request because its answer is an image with a size cap. The exam
 * id arrives as an argument, so the database read in tutor_exam_id has to come before the route.
 * tutor_ask_continue stands apart: it waits for a sync pass and only then asks the backend for the
 * conversation.
 */
#include "online/tutor_routes.h"

#include "account/backend_client.h"
#include "common/encoding.h"
#include "common/url.h"
#include "common/uuid.h"
#include "online/backend_call.h"
#include "online/body_fields.h"
#include "study/common/unicode_text.h"

#include <algorithm>
#include <array>

namespace telv::online {
namespace {

// `core` is held by reference while the coroutine waits, so the caller must keep it alive until
// the answer is in. Routes with nothing to send pass nullopt as the body.
asio::awaitable<common::Result<RelayAnswer, RelayFailure>> relay(account::AccountCore& core, std::string path,
                                                                 std::optional<Json> body) {
  auto calling = account_backend_call(core)(std::move(path), std::move(body));
  co_return co_await std::move(calling);
}

// Keys and values are both encoded, so a "&" inside a value cannot start a new pair: id=a with
// exam=x&y gives "id=a&exam=x%26y".
std::string query(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string q;
  for (const auto& [k, v] : pairs) {
    if (!q.empty()) q.push_back('&');
    q += common::form_urlencode(k) + "=" + common::form_urlencode(v);
  }
  return q;
}

std::string conversation_path(std::string_view id, const std::optional<std::string>& exam_id) {
  return "/v1/web-tutor-conversation?" +
         (exam_id ? query({{"id", id}, {"exam", *exam_id}}) : query({{"id", id}}));
}

// Unsigned because 137 does not fit a signed char; the comparison in diagram casts the answer's
// bytes to match.
constexpr std::array<unsigned char, 8> kPngSignature{137, 80, 78, 71, 13, 10, 26, 10};

asio::awaitable<OnlineReply> diagram(account::AccountCore& core, const Json& body) {
  std::string code;
  // `code` stays empty when the body is no object or the member is missing or not a string, so the
  // one check below refuses all these cases.
  if (body.is_object()) {
    const auto it = body.find("code");
    if (it != body.end() && it->is_string()) code = it->get<std::string>();
  }
  // The limit counts bytes, not characters: 40,960 pass and 40,961 do not. Trimming only serves
  // the blank test; the text is sent with its white space.
  if (code.size() > diagram_code_max_bytes || study::trim_unicode_white_space(code).empty()) {
    co_return error_reply(400, "invalid_body");
  }
  auto getting_token = account::account_access_token(core);
  auto token = co_await std::move(getting_token);
  if (!token) {
    // These cases leave the coroutine, which keeps *token below from being read when there is no
    // token.
    switch (relay_failure(token.error())) {
      case RelayFailure::offline: co_return error_reply(503, "offline");
      case RelayFailure::session_ended: co_return error_reply(401, "signed_out");
      case RelayFailure::other: co_return error_reply(502, "render_failed");
    }
  }
  auto getting_device = account::account_device_id(core);
  const auto device = co_await std::move(getting_device);
  common::HttpRequest request = account::build_api_request(core, "POST", "/v1/web-tutor-diagram", *token, {}, false,
                                                           Json{{"code", code}}.dump(), device);
  // A larger answer stops the transfer once past the cap, so it is never held whole.
  request.max_body = diagram_body_max_bytes;
  const common::HttpClient& http = *core.http;
  // The send blocks, so it runs off the coroutine's thread. The lambda holds `request` by
  // reference: it must not be moved or changed before the await returns.
  const auto sending = [&http, &request] { return http.send(request); };
  auto pending = core.runtime.spawn_blocking(sending);
  auto response = co_await std::move(pending);
  if (!response) co_return error_reply(503, "offline");
  // An answer over the cap goes on, since its status still counts: a 401 gives "signed_out",
  // anything else ends as "render_failed" because `kept` is false.
  if (response->body_error && *response->body_error != common::HttpError::too_large) {
    co_return error_reply(503, "offline");
  }
  if (response->status == 401) co_return error_reply(401, "signed_out");
  const std::string_view type = response->header("content-type").value_or("");
  const std::string& png = response->body;
  const bool kept = !response->body_error;
  // The prefix test also accepts a type with parameters, such as "image/png; x=1". The size test
  // must come before std::equal, which reads eight bytes of `png` without checking its length.
  if (response->status == 200 && kept && is_visible_ascii(type) && type.starts_with("image/png") &&
      png.size() >= kPngSignature.size() &&
      std::equal(kPngSignature.begin(), kPngSignature.end(), png.begin(),
                 [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })) {
    co_return OnlineReply{200, Json{{"src", "data:image/png;base64," + common::base64_encode(common::as_bytes(png))}}};
  }
  co_return error_reply(502, "render_failed");
}

}  // namespace

common::Result<std::optional<std::string>, store::StoreError> tutor_exam_id(store::Connection& conn) {
  auto value = store::device_setting_get(conn, "activeExamId");
  if (!value) return common::fail(std::move(value.error()));
  // Stored text that is not a UUID counts as no active exam, not as an error; only a failed read
  // returns one.
  if (*value && !common::is_uuid_text(**value)) return std::optional<std::string>();
  return std::move(*value);
}

asio::awaitable<OnlineReply> tutor_route(account::AccountCore& core, TutorRoute route, Json body,
                                         std::optional<std::string> exam_id, TutorRouteSeams seams) {
  switch (route) {
    case TutorRoute::tutor: {
      const std::string path = "/v1/web-tutor?" + (exam_id ? query({{"exam", *exam_id}}) : std::string());
      auto relaying = relay(core, path, std::nullopt);
      OnlineReply reply = relay_reply(co_await std::move(relaying));
      // Without an exam the member is still set, to null.
      if (reply.status == 200) reply.body["examId"] = exam_id ? Json(*exam_id) : Json(nullptr);
      co_return reply;
    }
    case TutorRoute::conversation:
    case TutorRoute::thread: {
      const auto it = body.is_object() ? body.find("id") : body.end();
      // The object test comes first, so `it` is only read for a real member. A malformed id gets
      // 404 without a request to the backend.
      if (!body.is_object() || it == body.end() || !it->is_string() ||
          !common::is_uuid_text(it->get_ref<const std::string&>())) {
        co_return error_reply(404, "not_found");
      }
      auto relaying = relay(core, conversation_path(it->get_ref<const std::string&>(), exam_id), std::nullopt);
      co_return relay_reply(co_await std::move(relaying));
    }
    case TutorRoute::op: {
      auto relaying = relay(core, "/v1/web-tutor-op", pick_body_fields(body, kTutorOpKeys));
      OnlineReply reply = relay_reply(co_await std::move(relaying));
      // A refused or failed operation starts no pass, and an empty seam is skipped.
      if (reply.status == 200 && seams.background_sync_pass) seams.background_sync_pass();
      co_return reply;
    }
    case TutorRoute::quiz: {
      auto relaying = relay(core, "/v1/web-tutor-quiz", pick_body_fields(body, kTutorQuizKeys));
      co_return relay_reply(co_await std::move(relaying));
    }
    case TutorRoute::diagram: {
      auto rendering = diagram(core, body);
      co_return co_await std::move(rendering);
    }
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  co_return error_reply(500, "failed");
}

asio::awaitable<OnlineReply> tutor_ask_continue(account::AccountCore& core, std::string conversation_id,
                                                WaitedSyncPass sync_pass_waiting) {
  // Without a pass that ran, the new conversation cannot be on the backend yet.
  bool passed = false;
  if (sync_pass_waiting) {
    auto passing = sync_pass_waiting();
    passed = co_await std::move(passing);
  }
  if (!passed) co_return error_reply(503, "offline");
  auto relaying = relay(core, "/v1/web-tutor-conversation?" + query({{"id", conversation_id}}), std::nullopt);
  const auto answer = co_await std::move(relaying);
  if (!answer) co_return error_reply(503, "offline");
  // Any 2xx counts as found; the backend's body is dropped and the page gets just the id.
  if (answer->status >= 200 && answer->status <= 299) co_return OnlineReply{200, Json{{"conversationId", conversation_id}}};
  if (answer->status == 401) co_return error_reply(401, "signed_out");
  // The pass ran but the backend does not hold the conversation yet, so this is answered like a
  // missing connection, not as "not_found".
  if (answer->status == 404) co_return error_reply(503, "offline");
  co_return relay_reply(answer);
}

}  // namespace telv::online
