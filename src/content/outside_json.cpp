#include "content/outside_json.h"

#include "syncformat/json_read.h"

namespace telv::content {

common::Result<syncformat::Json, std::string> read_outside_json(std::string_view text) {
  // The shared reader bounds nesting and object width before any value is built.
  auto parsed = syncformat::parse_json(text);
  if (!parsed) return common::fail(std::move(parsed.error().message));
  return std::move(*parsed);
}

}  // namespace telv::content
