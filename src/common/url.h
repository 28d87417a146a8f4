#pragma once
// URLs as the HTTP client and the sign-in need them: parsing any scheme into its parts (the
// deep links of the "telv" scheme included), appending query pairs, and the URL Standard's
// application/x-www-form-urlencoded serializer and parser.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telv::common {

struct ParsedUrl {
  std::string scheme;  // lower case, without "://"
  std::string host;    // empty when the URL has none
  std::string path;    // "/" when the URL has none
  std::optional<std::string> query;     // without "?", as written
  std::optional<std::string> fragment;  // without "#", as written
};

// Parses an absolute URL of any scheme; nothing when it is not one.
std::optional<ParsedUrl> parse_url(std::string_view text);

// One key or value encoded by the form serializer: ASCII letters, digits, "*", "-", "." and
// "_" stay, a space becomes "+", every other byte becomes "%" and two upper-case hex digits.
std::string form_urlencode(std::string_view text);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The form parser: pairs split at "&" (empty pieces skipped), key and value split at the first
// "=" (none gives an empty value), "+" read as a space, percent escapes decoded, and invalid
// UTF-8 replaced by U+FFFD.
FormPairs form_urldecode(std::string_view text);

// `url` with the serialized `pairs` appended to its query (after any query it has, before any
// fragment); nothing when `url` does not parse.
std::optional<std::string> url_append_query(std::string_view url, const FormPairs& pairs);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace telv::common
