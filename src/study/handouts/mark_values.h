#pragma once
// Readers of the members of synced mark documents as the handout screens show them. The
// documents come from other clients too, so every member may be missing or of another type.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telv::study {

using Json = nlohmann::ordered_json;

// A JSON number taken as a double, cut toward zero and saturated at the int64 ends; 0 for a
// non-finite value, a non-number or a null pointer.
std::int64_t json_map_i64_or_zero(const Json* value);
// The member `key` of an object, or nothing.
const Json* mark_member(const Json& mark, std::string_view key);
// The member as text, or the empty text.
std::string mark_text_or_empty(const Json& mark, std::string_view key);
// "color" as an integer clamped to 0..3; 0 unless it is an integer that fits int64.
std::int64_t mark_color(const Json& mark);
// "deletedAt" present and not null.
bool mark_deleted(const Json& mark);
// The object that `anchorJson` holds, or nothing when it is no text or does not read as an object.
std::optional<Json> mark_anchor(const Json& mark);

// The bookmark as the reader and the notes report list it: "id", "blockId", "i", "label",
// "heading", "contentVersion", "createdAt".
Json bookmark_object(const Json& mark);

}  // namespace telv::study
