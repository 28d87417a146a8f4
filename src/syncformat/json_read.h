#pragma once
// Reading JSON text into the order-keeping model without letting a library exception escape.
// The strict reader refuses what JSON refuses (lone surrogate escapes and invalid UTF-8
// included); the checked reader also refuses duplicate object keys and numbers too large for a
// double, for values whose meaning would otherwise depend on which duplicate a reader keeps.
// Both refuse nesting and object width past common::JsonLimits, so that no synced or stored
// document can ever reach the recursive writers deeper than they survive.
#include "common/json_reader.h"
#include "common/result.h"
#include "syncformat/json.h"

#include <string>
#include <string_view>

namespace telv::syncformat {

// The reader's error on failure; `over_limit` tells a refusal by the limits from bad grammar.
using JsonRead = common::Result<Json, common::JsonReadError>;

JsonRead parse_json(std::string_view text);

// As parse_json, and also refuses duplicate keys in any object and non-finite numbers.
JsonRead parse_json_checked(std::string_view text);

// Parses JSON text stored inside a document field after replacing escapes of lone UTF-16
// surrogates (inside string literals only) with the escape of U+FFFD. Other clients may write
// such escapes; the strict reader would refuse the whole text.
JsonRead repair_lone_surrogates(std::string_view text);

}  // namespace telv::syncformat
