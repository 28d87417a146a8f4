#pragma once
// The reader of JSON that comes from outside the program's own memory: bundle manifests and
// files read back from the content store. It is the program's one bounded reader of outside JSON,
// so a hostile file cannot exhaust the stack of the code that later walks or prints it.
#include "common/result.h"
#include "syncformat/json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace telv::content {

// The parsed value, or the reader's error text.
common::Result<syncformat::Json, std::string> read_outside_json(std::string_view text);

// Values allowed in a bundle manifest. The largest real manifest is taken to hold some 200,000
// values (an exam of several thousand questions with their options and handouts); twenty times
// that leaves room to grow while a manifest of empty objects stops at a few hundred megabytes.
inline constexpr std::size_t kManifestMaxValues = 4'000'000;

// A bundle manifest: the bounded reader with the value cap above, and numbers beyond the range
// of a double (1e400) read as the largest double of their sign rather than failing the whole
// manifest, since the manifest's number rule saturates them anyway.
common::Result<syncformat::Json, std::string> read_manifest_json(std::string_view text,
                                                                 std::size_t max_values = kManifestMaxValues);

// `text` with every number too large for a double written as the largest double of its sign;
// none when no number is.
std::optional<std::string> saturate_huge_numbers(std::string_view text);

}  // namespace telv::content
