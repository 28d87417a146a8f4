/*
 * Builds the replies that handlers return and writes a finished reply as text for the interface.
 * Errors given as an ApiCode are turned into their text through one table and then take the same
 * path as errors given as text. Building a reply and writing it are separate steps, and a body
 * that cannot be written comes back as an error value, not an exception.
 */
#include "localapi/reply.h"

#include <array>
#include <charconv>
#include <utility>

namespace telv::localapi {
namespace {

// A new ApiCode needs a row here and a larger array size. Without a row it still compiles, but
// to_code answers "failed" for it.
constexpr std::array<std::pair<ApiCode, std::string_view>, 23> kCodes{{
    {ApiCode::invalid_body, "invalid_body"},
    {ApiCode::invalid_field, "invalid_field"},
    {ApiCode::invalid, "invalid"},
    {ApiCode::bad_image, "bad_image"},
    {ApiCode::too_many, "too_many"},
    {ApiCode::signed_out, "signed_out"},
    {ApiCode::reauth_required, "reauth_required"},
    {ApiCode::not_found, "not_found"},
    {ApiCode::moved, "moved"},
    {ApiCode::changed, "changed"},
    {ApiCode::locked, "locked"},
    {ApiCode::time_up, "time_up"},
    {ApiCode::empty_pool, "empty_pool"},
    {ApiCode::too_large, "too_large"},
    {ApiCode::daily_limit_reached, "daily_limit_reached"},
    {ApiCode::failed, "failed"},
    {ApiCode::unavailable, "unavailable"},
    {ApiCode::handout_unavailable, "handout_unavailable"},
    {ApiCode::render_failed, "render_failed"},
    {ApiCode::keychain_unavailable, "keychain_unavailable"},
    {ApiCode::store_unavailable, "store_unavailable"},
    {ApiCode::offline, "offline"},
    {ApiCode::busy, "busy"},
}};

}  // namespace

std::string_view to_code(ApiCode c) {
  for (const auto& [code, text] : kCodes) {
    if (code == c) return text;
  }
  return "failed";
}

LocalApiReply local_api_error(std::uint16_t status, std::string_view code) {
  LocalApiReply r{status, Json::object()};
  r.body["error"] = std::string(code);
  return r;
}

LocalApiReply local_api_error(std::uint16_t status, ApiCode code) { return local_api_error(status, to_code(code)); }

LocalApiReply invalid_field_reply(std::string_view field) {
  LocalApiReply r{400, Json::object()};
  r.body["error"] = "invalid_field";
  r.body["reason"] = std::string(field);
  return r;
}

// The doubled braces make an object: the JSON library reads a list of pairs that start with a
// string as members.
LocalApiReply ok_reply() { return {200, Json{{"ok", true}}}; }
LocalApiReply value_reply(Json value) { return {200, std::move(value)}; }
LocalApiReply failed_reply() { return local_api_error(500, ApiCode::failed); }
LocalApiReply not_found_reply() { return local_api_error(404, ApiCode::not_found); }
LocalApiReply unavailable_reply() { return local_api_error(501, ApiCode::unavailable); }

common::Result<std::string, std::string> local_api_reply_json(const LocalApiReply& reply) {
  std::string out;
  out.reserve(128);
  out += R"({"status":)";
  // Room enough for an HTTP status: 404 fills three characters, and only those up to end are
  // appended, since to_chars writes no terminator.
  char digits[8];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, reply.status);
  out.append(digits, end);
  out += R"(,"body":)";
  try {
    // Serialises straight into the buffer, without an intermediate text.
    nlohmann::detail::serializer<Json> s(nlohmann::detail::output_adapter<char>(out), ' ');
    // The flags ask for compact output with non-ASCII text left as UTF-8. Text that is not valid
    // UTF-8 throws midway; the half-written buffer is then dropped and only the message is
    // returned.
    s.dump(reply.body, false, false, 0);
  } catch (const Json::exception& e) {
    return common::fail(std::string(e.what()));
  }
  out += '}';
  return out;
}

}  // namespace telv::localapi
