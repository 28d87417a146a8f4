/*
 * Turns a parsed manifest into plain values without changing it. The lookups go through one helper
 * that answers null for a missing key, and each reader then checks the type itself, so malformed
 * optional data becomes "none" or a default and does not stop the import. Text results are views
 * into the Json passed in, which must outlive them, while built paths and encoded lists are owned
 * strings. Asset paths and handout documents share one version prefix, so both land under the same
 * directory.
 */
#include "content/bundle_manifest.h"

#include <cmath>
#include <limits>

namespace telv::content {
namespace {

// The pointer aims into `record`. A key holding JSON null still gives a non-null pointer, so
// callers test the value's type as well as the pointer.
const Json* member(const Json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  const auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// Text without a slash comes back whole; text ending in a slash gives an empty name.
std::string_view name_after_last_slash(std::string_view s) {
  const auto slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

std::string version_prefix(std::string_view exam_code, std::int64_t version) {
  std::string out(exam_code);
  out += "/v";
  out += std::to_string(version);
  out += '/';
  return out;
}

}  // namespace

// `word` serves only the error text, so a lookup of "code" with word "exam" fails as "exam.code".
// Empty text counts as present.
common::Result<std::string_view, ManifestError> bundle_required_text(const Json& record, std::string_view word,
                                                                     std::string_view key) {
  if (auto text = bundle_optional_text(record, key)) return *text;
  std::string error(word);
  error += '.';
  error += key;
  return common::fail(std::move(error));
}

std::optional<std::string_view> bundle_optional_text(const Json& record, std::string_view key) {
  const Json* v = member(record, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_ref<const std::string&>());
}

std::optional<std::int64_t> bundle_number(const Json& record, std::string_view key) {
  const Json* v = member(record, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  // Going through double also accepts fractions, at the price of exactness above 2^53:
  // 9007199254740993 reads as 9007199254740992.
  const double d = v->get<double>();
  // 2^63 is exactly representable; everything from there up (and down from -2^63) saturates.
  constexpr double limit = 9223372036854775808.0;
  // These three checks must come before the cast, because converting NaN or an out-of-range double
  // to an integer is undefined behaviour. Past them, 2.9 gives 2 and -2.9 gives -2.
  if (std::isnan(d)) return std::nullopt;
  if (d >= limit) return std::numeric_limits<std::int64_t>::max();
  if (d <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

std::optional<std::int64_t> bundle_integer(const Json& record, std::string_view key) {
  const Json* v = member(record, key);
  if (v == nullptr) return std::nullopt;
  // The unsigned case goes first because unsigned values also count as integers in the test below,
  // where reading 9223372036854775808 as int64 would wrap to a negative number. Here it gives
  // none.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  // Only signed integers are left at this point; 5.0 is stored as a float and so gives none.
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::string_view bundle_question_kind(std::string_view text) {
  if (text == "select_n") return "select_n";
  if (text == "sata") return "sata";
  return "single";
}

std::string_view bundle_question_type(const Json* value) {
  if (value == nullptr || !value->is_string()) return "single";
  return bundle_question_kind(value->get_ref<const std::string&>());
}

std::vector<std::string_view> bundle_image_list(const Json& record, std::string_view list_key,
                                                std::string_view single_key) {
  std::vector<std::string_view> out;
  if (const Json* list = member(record, list_key); list != nullptr && list->is_array()) {
    for (const auto& e : *list) {
      if (e.is_string()) out.emplace_back(e.get_ref<const std::string&>());
    }
    // Returning here even when nothing was collected lets an empty list mean "no pictures", with
    // no fallback to `single_key`.
    return out;
  }
  if (auto single = bundle_optional_text(record, single_key)) out.push_back(*single);
  return out;
}

// With code "abc" and version 3, the reference "pics/a.png" becomes "abc/v3/k1.png" if the map
// holds "k1.png" for it, and "abc/v3/a.png" if it has no entry. The map is searched with the full
// reference, not its last part.
std::string bundle_asset_path(std::string_view exam_code, std::int64_t version, const ImageMap& images,
                              std::string_view reference) {
  std::string out = version_prefix(exam_code, version);
  // A heterogeneous lookup would need a transparent hash; a reference is short, so the copy is cheap.
  if (const auto it = images.find(std::string(reference)); it != images.end()) {
    out += it->second;
  } else {
    out += name_after_last_slash(reference);
  }
  return out;
}

std::optional<std::string> bundle_encode_string_list(const std::vector<std::string>& items) {
  Json array = Json::array();
  for (const auto& s : items) {
    if (!s.empty()) array.push_back(s);
  }
  // Tested after filtering, so a list of nothing but empty strings gives none and not "[]".
  if (array.empty()) return std::nullopt;
  return array.dump();
}

std::string bundle_allowed_types_json(const Json& exam) {
  const Json* types = member(exam, "allowed_question_types");
  if (types == nullptr || !types->is_array()) return R"(["single"])";
  Json array = Json::array();
  for (const auto& e : *types) {
    // Elements are kept by type alone, so an unknown question type passes through, and an array of
    // numbers ends as "[]" and not as the default.
    if (e.is_string()) array.push_back(e);
  }
  return array.dump();
}

std::vector<HandoutEntry> bundle_read_handout_index(const Json& manifest, std::string_view exam_code,
                                                    std::int64_t version) {
  std::vector<HandoutEntry> out;
  const Json* index = member(manifest, "handout_index");
  const bool from_index = index != nullptr && index->is_array();
  // `handout_docs` is looked up only when there is no index array; the two sources are never
  // merged.
  const Json* docs = from_index ? nullptr : member(manifest, "handout_docs");
  const Json* entries = from_index ? index : (docs != nullptr && docs->is_array() ? docs : nullptr);
  if (entries == nullptr) return out;
  const std::string prefix = version_prefix(exam_code, version);
  for (const auto& e : *entries) {
    const auto id = bundle_optional_text(e, "id");
    if (!id) continue;
    HandoutEntry h;
    h.id = *id;
    h.subtopic_id = bundle_optional_text(e, "subtopic_id");
    h.subject_id = bundle_optional_text(e, "subject_id");
    // A handout must belong to a subtopic or a subject; an entry with neither is dropped, and the
    // rest are still read.
    if (!h.subtopic_id && !h.subject_id) continue;
    if (!from_index) {
      const auto path = bundle_optional_text(e, "path");
      if (!path) continue;
      // Only the file name survives, so "docs/a.json" at version 3 of "abc" is stored as
      // "abc/v3/a.json", whatever directories the manifest gives.
      h.doc_path = prefix + std::string(name_after_last_slash(*path));
    } else if (auto hash = bundle_optional_text(e, "hash"); hash && !hash->empty()) {
      // An empty hash stays unset, the same as a missing one.
      h.hash = *hash;
    }
    const auto kind = bundle_optional_text(e, "kind");
    // An absent kind compares unequal to the literal and so becomes "subtopic".
    h.kind = kind == "quick_reference" ? "quick_reference" : "subtopic";
    h.title = bundle_optional_text(e, "title").value_or("");
    h.display_order = bundle_number(e, "display_order").value_or(0);
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace telv::content
