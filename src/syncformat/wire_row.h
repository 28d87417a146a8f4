#pragma once
// A synced row as the backend delivers it in pull and fetch replies, decoded leniently (rows that
// do not fit are dropped), and the readers of integers, lists and blob ids in backend replies.
#include "common/result.h"
#include "syncformat/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::syncformat {

struct WireRow {
  std::string kind;  // one of the SyncKind names
  std::string id;    // any text, the empty text included
  Json data;         // an object, members in the order they arrived
  std::int64_t seq = 0;
};

// A reply that is not shaped as the protocol says; the sync engine reports it as a bad reply.
enum class WireError { bad_reply };
std::string_view to_code(WireError e);

// The row, or nothing when the value is not a valid row.
std::optional<WireRow> decode_wire_row(const Json& value);

// Every value that decodes, in order; the others are dropped without a report.
std::vector<WireRow> decode_wire_rows(const std::vector<Json>& values);
std::vector<WireRow> decode_wire_rows(const Json& array);

// An integer field of a backend reply: integers as they are (unsigned ones above int64 clamp),
// whole doubles truncated and saturated; fractional doubles and non-numbers give nothing.
std::optional<std::int64_t> json_integer(const Json& value);

// A copy of an array's elements; anything else (null included) is a bad reply.
common::Result<std::vector<Json>, WireError> json_array(const Json& value);

// Whether `text` is a blob id: exactly 64 lower-case hexadecimal digits.
bool is_sha256_hex(std::string_view text);

}  // namespace telv::syncformat
