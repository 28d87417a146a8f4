/*
 * Turns loosely typed mark documents into plain values. The readers go through mark_member, which
 * gives a null pointer for an absent member, and then fall back to zero, empty text or null when
 * the type does not fit, so one odd member does not spoil the rest of the mark. bookmark_object
 * puts these readers together, including the index kept inside the nested anchor text.
 */
#include "study/handouts/mark_values.h"

#include "common/json_reader.h"
#include "study/common/values.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace telv::study {

// Going through double means integers beyond 2^53 can lose their last digits: 9007199254740993
// reads as 9007199254740992.
std::int64_t json_map_i64_or_zero(const Json* value) {
  if (value == nullptr || !value->is_number()) return 0;
  const double d = value->get<double>();
  if (!std::isfinite(d)) return 0;
  // 2^63 is the first double past the int64 range; the negative end is exactly representable.
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // Both range checks must come before the cast, since converting a double outside the int64 range
  // is undefined behaviour.
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(d));
}

// The pointer refers into `mark`, so it is valid only while that document lives and is not
// changed.
const Json* mark_member(const Json& mark, std::string_view key) {
  if (!mark.is_object()) return nullptr;
  auto it = mark.find(key);
  return it == mark.end() ? nullptr : &*it;
}

std::string mark_text_or_empty(const Json& mark, std::string_view key) {
  const Json* v = mark_member(mark, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::int64_t mark_color(const Json& mark) {
  // Example: 7 becomes 3 and -1 becomes 0.
  return std::clamp<std::int64_t>(json_exact_i64(mark_member(mark, "color")).value_or(0), 0, 3);
}

bool mark_deleted(const Json& mark) {
  const Json* v = mark_member(mark, "deletedAt");
  return v != nullptr && !v->is_null();
}

std::optional<Json> mark_anchor(const Json& mark) {
  const Json* text = mark_member(mark, "anchorJson");
  if (text == nullptr || !text->is_string()) return std::nullopt;
  // The anchor is JSON stored as text inside the document, so it is parsed a second time here; an
  // anchor stored directly as an object is not accepted.
  auto parsed = common::read_json<Json>(text->get_ref<const std::string&>());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

namespace {

// Keeps absent text apart from empty text, which mark_text_or_empty cannot do.
Json mark_text_or_null(const Json& mark, std::string_view key) {
  const Json* v = mark_member(mark, key);
  return v != nullptr && v->is_string() ? *v : Json(nullptr);
}

}  // namespace

Json bookmark_object(const Json& mark) {
  const auto anchor = mark_anchor(mark);
  // An unreadable anchor only costs the index: "i" becomes null and the bookmark is still listed.
  const auto i = anchor ? json_exact_i64(mark_member(*anchor, "i")) : std::nullopt;
  Json out = Json::object();
  out["id"] = mark_text_or_empty(mark, "id");
  out["blockId"] = mark_text_or_empty(mark, "blockId");
  out["i"] = i ? Json(*i) : Json(nullptr);
  out["label"] = mark_text_or_null(mark, "note");
  out["heading"] = mark_text_or_null(mark, "snapshot");
  out["contentVersion"] = json_map_i64_or_zero(mark_member(mark, "contentVersion"));
  out["createdAt"] = json_map_i64_or_zero(mark_member(mark, "createdAt"));
  return out;
}

}  // namespace telv::study
