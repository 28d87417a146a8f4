/*
 * Parses JSON text through the common reader, plainly, with stricter checks, or after mending lone
 * surrogate escapes. The mending pass walks the text once, tracking whether it is inside a string
 * literal, and copies to a new buffer only once something has to be replaced. It judges no other
 * grammar: whatever is malformed stays in place for the parser to refuse.
 */
#include "syncformat/json_read.h"

#include "common/json_reader.h"

namespace telv::syncformat {
namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of four hex digits at `p` (within `end`), or -1.
int unit_at(const char* p, const char* end) noexcept {
  if (end - p < 4) return -1;
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(p[i]);
    if (h < 0) return -1;
    v = (v << 4) | h;
  }
  return v;
}

}  // namespace

JsonRead parse_json(std::string_view text) {
  return common::read_json<Json>(text);
}

JsonRead parse_json_checked(std::string_view text) {
  return common::read_json<Json>(text, common::JsonLimits{.unique_keys = true, .finite_numbers = true});
}

JsonRead repair_lone_surrogates(std::string_view text) {
  if (text.find("\\u") == std::string_view::npos) return parse_json(text);

  std::string repaired;  // stays empty until the first replacement
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* copied = begin;  // text before this is already in `repaired`
  bool in_string = false;
  // Copies the untouched text up to `at`, writes the replacement and moves `copied` past the six
  // characters of the old escape.
  auto replace = [&](const char* at) {
    if (repaired.empty()) repaired.reserve(text.size());
    repaired.append(copied, at);
    repaired.append("\\uFFFD");
    copied = at + 6;
  };
  for (const char* p = begin; p < end;) {
    const char c = *p;
    if (!in_string) {
      if (c == '"') in_string = true;
      ++p;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++p;
      continue;
    }
    if (c != '\\') {
      ++p;
      continue;
    }
    // A backslash at the very end is left for the parser to refuse.
    if (p + 1 >= end) break;
    if (p[1] != 'u') {
      p += 2;  // an escaped character never opens or closes the string
      continue;
    }
    const int v = unit_at(p + 2, end);
    // A low surrogate reached here is alone, because a proper pair is stepped over as a whole
    // below.
    if (v >= 0xDC00 && v <= 0xDFFF) {
      replace(p);
      p += 6;
    } else if (v >= 0xD800 && v <= 0xDBFF) {
      const bool paired = end - (p + 6) >= 6 && p[6] == '\\' && p[7] == 'u' &&
                          unit_at(p + 8, end) >= 0xDC00 && unit_at(p + 8, end) <= 0xDFFF;
      if (paired) {
        p += 12;
      } else {
        replace(p);
        p += 6;
      }
    } else {
      p += 2;
    }
  }
  // No replacement was made, so the original text is parsed without a copy.
  if (copied == begin) return parse_json(text);
  repaired.append(copied, end);
  return parse_json(repaired);
}

}  // namespace telv::syncformat
