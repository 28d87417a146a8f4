#pragma once
// Reading a bundle manifest ("data.json") into the values the content tables hold: the rule on
// numbers, the question kind, picture references and their stored asset paths, handout entries,
// and the JSON list columns. Keys of an unexpected type count as missing; only the required
// keys are errors, reported by their record word and key ("exam.code").
#include "common/result.h"
#include "syncformat/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace telv::content {

using syncformat::Json;

// Picture path inside the archive (after "images/") → the file name it is stored under.
using ImageMap = std::unordered_map<std::string, std::string>;

// A manifest error: the text the import fails with.
using ManifestError = std::string;

// `key` of `record` as text; an absent key or another type is the error "<word>.<key>". A record
// that is no object fails the same way.
common::Result<std::string_view, ManifestError> bundle_required_text(const Json& record, std::string_view word,
                                                                     std::string_view key);
// `key` of `record` when it holds text; none otherwise.
std::optional<std::string_view> bundle_optional_text(const Json& record, std::string_view key);

// "display_order" and "select_count": any JSON number taken as a double, truncated toward zero
// and saturated to int64; none for an absent key or another type.
std::optional<std::int64_t> bundle_number(const Json& record, std::string_view key);

// "version_major", "version_minor": JSON integers within int64 only; fractions, larger numbers
// and other types are none.
std::optional<std::int64_t> bundle_integer(const Json& record, std::string_view key);

// Exactly "select_n" or "sata"; everything else is "single".
std::string_view bundle_question_type(const Json* value);
// The same rule over a stored text.
std::string_view bundle_question_kind(std::string_view text);

// A record's picture references: the text elements of `list_key` when it is an array (even an
// empty one), else `single_key` when it is text, else none.
std::vector<std::string_view> bundle_image_list(const Json& record, std::string_view list_key,
                                                std::string_view single_key);

// "<code>/v<version>/<file name>": the image map's name for the reference, else the text after
// the reference's last "/".
std::string bundle_asset_path(std::string_view exam_code, std::int64_t version, const ImageMap& images,
                              std::string_view reference);

// The compact JSON array of the non-empty elements; none when no element is non-empty.
std::optional<std::string> bundle_encode_string_list(const std::vector<std::string>& items);

// The exam's "allowed_question_types" as stored: the compact array of its text elements (also
// "[]"), or ["single"] when the key is missing or no array.
std::string bundle_allowed_types_json(const Json& exam);

struct HandoutEntry {
  std::string_view id;
  std::string_view kind;  // "quick_reference" or "subtopic"
  std::optional<std::string_view> subtopic_id;
  std::optional<std::string_view> subject_id;
  std::string_view title;
  std::string doc_path;  // empty for entries the backend serves
  std::int64_t display_order = 0;
  std::optional<std::string_view> hash;
};

// The handouts a manifest names: "handout_index" when it is an array (even an empty one), else
// "handout_docs" with their shipped documents, else none. Views point into `manifest`.
std::vector<HandoutEntry> bundle_read_handout_index(const Json& manifest, std::string_view exam_code,
                                                    std::int64_t version);

}  // namespace telv::content
