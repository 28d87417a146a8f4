/*
 * Turns parsed JSON from the backend into typed values. Rows pass through decode_wire_row one at a
 * time, and the list forms skip each one it refuses, so a bad row never costs its neighbours. The
 * scalar and list readers instead report a misfit to their caller.
 */
#include "syncformat/wire_row.h"

#include "common/json_reader.h"
#include "common/saturating.h"
#include "syncformat/canonical_json.h"
#include "syncformat/sync_kind.h"

#include <re2/re2.h>

#include <cmath>

namespace telv::syncformat {

std::string_view to_code(WireError e) {
  switch (e) {
    case WireError::bad_reply: return "bad_reply";
  }
  return "bad_reply";
}

std::optional<WireRow> decode_wire_row(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return std::nullopt;
  // Guarantees that a WireRow's kind has an index in SyncKind.
  if (!sync_kind_index(kind->get_ref<const Json::string_t&>())) return std::nullopt;
  const auto id = value.find("id");
  if (id == value.end() || !id->is_string()) return std::nullopt;
  const auto data = value.find("data");
  if (data == value.end() || !data->is_object()) return std::nullopt;
  // The copy below and every later merge recurse; a row nested past the reader's limit is dropped.
  if (common::json_deeper_than(*data, common::json_max_depth)) return std::nullopt;
  std::int64_t seq = 0;
  const auto s = value.find("seq");
  // An absent or null seq leaves 0, but a seq of another non-number type, such as the text "7",
  // drops the whole row.
  if (s != value.end() && !s->is_null()) {
    if (!s->is_number()) return std::nullopt;
    seq = common::f64_to_i64(json_number_as_double(*s), 0);
  }
  return WireRow{kind->get<std::string>(), id->get<std::string>(), *data, seq};
}

std::vector<WireRow> decode_wire_rows(const std::vector<Json>& values) {
  std::vector<WireRow> out;
  out.reserve(values.size());
  for (const auto& v : values) {
    if (auto row = decode_wire_row(v)) out.push_back(std::move(*row));
  }
  return out;
}

std::vector<WireRow> decode_wire_rows(const Json& array) {
  std::vector<WireRow> out;
  // A value that is not an array gives an empty list here, where json_array would fail.
  if (!array.is_array()) return out;
  for (const auto& v : array) {
    if (auto row = decode_wire_row(v)) out.push_back(std::move(*row));
  }
  return out;
}

std::optional<std::int64_t> json_integer(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: return common::sat_from_u64(value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      // 3.0 passes and 3.5 does not. Infinity is let through on purpose of the isfinite test and
      // goes to the conversion below.
      if (std::isnan(d) || (std::isfinite(d) && std::trunc(d) != d)) return std::nullopt;
      return common::f64_to_i64(d);
    }
    default: return std::nullopt;
  }
}

common::Result<std::vector<Json>, WireError> json_array(const Json& value) {
  if (!value.is_array()) return common::fail(WireError::bad_reply);
  return value.get_ref<const Json::array_t&>();
}

bool is_sha256_hex(std::string_view text) {
  static const RE2 pattern("^[0-9a-f]{64}$");  // compiled once, shared for the life of the process
  // The view is passed with its length, so it needs no terminating zero, and a trailing newline
  // makes the match fail.
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

}  // namespace telv::syncformat
