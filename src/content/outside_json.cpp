/*
 * Turns JSON text into values through the bounded readers and hands back only the message when
 * they fail. Manifest text first passes through saturate_huge_numbers, which scans it once and
 * makes a copy only if a number has to be replaced; the reader then gets that copy or the original
 * text.
 */
#include "content/outside_json.h"

#include "common/json_reader.h"
#include "syncformat/json_read.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace telv::content {

common::Result<syncformat::Json, std::string> read_outside_json(std::string_view text) {
  // The shared reader bounds nesting and object width before any value is built.
  auto parsed = syncformat::parse_json(text);
  if (!parsed) return common::fail(std::move(parsed.error().message));
  return std::move(*parsed);
}

namespace {

bool number_char(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

}  // namespace

std::optional<std::string> saturate_huge_numbers(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      // Steps over the escaped character too, so that \" does not end the string and digits inside
      // strings stay untouched.
      if (c == '\\') {
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && number_char(text[end])) ++end;
    const std::string_view token = text.substr(i, end - i);
    // Only an exponent or some three hundred digits reach past a double.
    if (token.find_first_of("eE") != std::string_view::npos || token.size() > 300) {
      const std::string t(token);
      char* stop = nullptr;
      errno = 0;
      const double v = std::strtod(t.c_str(), &stop);
      // The whole token must be one number: 1e400 is replaced, while 1e400-2 stays as it is for
      // the parser to reject. A tiny value such as 1e-400 is not infinite and stays too.
      if (stop == t.c_str() + t.size() && std::isinf(v)) {
        out.append(text.substr(copied, i - copied));
        out += v < 0 ? "-1.7976931348623157e308" : "1.7976931348623157e308";
        copied = end;
      }
    }
    i = end;
  }
  // A replacement sets this to the end of its token, at least 1, so zero means nothing was
  // replaced.
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

common::Result<syncformat::Json, std::string> read_manifest_json(std::string_view text, std::size_t max_values) {
  const std::optional<std::string> saturated = saturate_huge_numbers(text);
  common::JsonLimits limits;
  limits.max_values = max_values;
  auto parsed = common::read_json<syncformat::Json>(saturated ? std::string_view(*saturated) : text, limits);
  if (!parsed) return common::fail(std::move(parsed.error().message));
  return std::move(*parsed);
}

}  // namespace telv::content
