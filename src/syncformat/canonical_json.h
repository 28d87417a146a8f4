#pragma once
// Canonical JSON: the one text form in which synced documents are compared, hashed and measured,
// byte for byte the same as the account's other clients and the backend write it. No whitespace,
// object keys in UTF-16 order, arrays in order, numbers as ECMAScript prints them.
#include "syncformat/json.h"
#include "syncformat/json_number.h"

#include <string>
#include <string_view>

namespace telv::syncformat {

// Appends the canonical text of `value` to `out`.
void write_canonical_json(std::string& out, const Json& value);

// The canonical text of a document (any value is accepted; documents are objects).
std::string canonical_json_string(const Json& value);

// Appends `s` as a JSON string literal: the short escapes for \b \t \n \f \r " and \, \u00xx for
// the other control characters, everything else (including "/", U+2028 and non-ASCII) as is.
void write_json_string(std::string& out, std::string_view s);

// The human-style text of a value used inside composite row ids: strings without quotes,
// numbers as ECMAScript prints them, arrays "[a, b]", objects "{k: v}" in stored member order.
std::string json_display_text(const Json& value);

}  // namespace telv::syncformat
