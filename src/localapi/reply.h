#pragma once
// The reply of every local-API call (a status with HTTP meanings and a JSON body), the error
// codes the local API answers with, and the text form in which `app_call` hands a reply to the
// interface: {"status":N,"body":...}.
#include "common/result.h"
#include "online/online_reply.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace telv::localapi {

using Json = nlohmann::ordered_json;

// The online features answer in the same form, so their replies pass through unchanged.
using LocalApiReply = online::OnlineReply;

// The local API's own error codes; each reply that carries one pairs it with a fixed status
// (see the builders below). Relayed backend failures may carry other texts.
enum class ApiCode {
  invalid_body,
  invalid_field,
  invalid,
  bad_image,
  too_many,
  signed_out,
  reauth_required,
  not_found,
  moved,
  changed,
  locked,
  time_up,
  empty_pool,
  too_large,
  daily_limit_reached,
  failed,
  unavailable,
  handout_unavailable,
  render_failed,
  keychain_unavailable,
  store_unavailable,
  offline,
  busy,
};
std::string_view to_code(ApiCode c);

// {"error": code} with `status`.
LocalApiReply local_api_error(std::uint16_t status, std::string_view code);
LocalApiReply local_api_error(std::uint16_t status, ApiCode code);

// 400 {"error": "invalid_field", "reason": field}.
LocalApiReply invalid_field_reply(std::string_view field);

// The shapes most handlers answer with.
LocalApiReply ok_reply();                      // 200 {"ok": true}
LocalApiReply value_reply(Json value);         // 200 value
LocalApiReply failed_reply();                  // 500 {"error": "failed"}
LocalApiReply not_found_reply();               // 404 {"error": "not_found"}
LocalApiReply unavailable_reply();             // 501 {"error": "unavailable"}

// The reply text: compact JSON, "status" first, "body" second, members in insertion order.
// Fails only when the body cannot be written (text that is not UTF-8); the error is the
// writer's message.
common::Result<std::string, std::string> local_api_reply_json(const LocalApiReply& reply);

}  // namespace telv::localapi
