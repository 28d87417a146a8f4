#pragma once
// Ink strokes of a handout drawing surface merge stroke by stroke: every stroke either version
// holds survives, and an erased stroke stays erased. Strokes travel as JSON text in the string
// member `strokesJson` of a `handoutInk` document.
#include "common/result.h"
#include "syncformat/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::syncformat {

// The strokes of a strokes text, normalised: every stroke has an id `i` (derived from its
// content when it has none), and an erased stroke is reduced to {i, e}. Text that is not JSON, or
// not an array, reads as no strokes; text past the reader's nesting or width limits fails, so
// that a merge never silently drops the strokes it could not read.
common::Result<std::vector<Json>, std::string> read_ink_strokes(std::optional<std::string_view> text);

// `i` when it is a string, else the empty string.
std::string stroke_id(const Json& stroke);
// `a` truncated toward zero, 0 when absent or not a number.
std::int64_t stroke_order(const Json& stroke);

// The union of the strokes of `a` (current) and `b` (incoming); fails when either strokes text
// breaks the reader's limits.
common::Result<Json, std::string> ink_union(const Json& a, const Json& b);

}  // namespace telv::syncformat
