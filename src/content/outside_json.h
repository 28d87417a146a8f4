#pragma once
// The reader of JSON that comes from outside the program's own memory: bundle manifests and
// files read back from the content store. Nesting deeper than a document of this system ever
// needs is refused before the value is used, so a hostile file cannot exhaust the stack of the
// code that later walks or prints it.
#include "common/result.h"
#include "syncformat/json.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace telv::content {

inline constexpr std::size_t kMaxJsonDepth = 256;

// The parsed value, or the reader's error text ("nesting too deep" for the depth limit).
common::Result<syncformat::Json, std::string> read_outside_json(std::string_view text);

}  // namespace telv::content
