#include "content/outside_json.h"

#include "syncformat/json_read.h"

namespace telv::content {
namespace {

// The deepest nesting of brackets outside string literals. Malformed text is left to the parser;
// this scan only has to be right for text the parser would accept.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

common::Result<syncformat::Json, std::string> read_outside_json(std::string_view text) {
  if (nesting_depth(text) > kMaxJsonDepth) return common::fail(std::string("nesting too deep"));
  return syncformat::parse_json(text);
}

}  // namespace telv::content
